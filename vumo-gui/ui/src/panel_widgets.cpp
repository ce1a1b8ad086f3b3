#include "vumo/gui/ui/panel_widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "font_points.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::FontPoints;
using detail::to_imvec4;

}  // namespace

bool frame_in_progress() {
  const ImGuiContext* ctx = ImGui::GetCurrentContext();
  return ctx != nullptr && ctx->WithinFrameScope;
}

float side_panel_width(float window, std::optional<float> dragged_share, float min_width, float initial_width) {
  const float most = window * kSidePanelMaxShare;
  const float least = std::min({min_width, window * kSidePanelMinShare, most});
  const float wanted = dragged_share ? *dragged_share * window : initial_width * window / kSidePanelReference;
  return std::clamp(wanted, least, std::max(least, most));
}

namespace {
const ImGuiID kDraggedShare = ImHashStr("side panel dragged share");
}  // namespace

SidePanel::SidePanel(float min_width, float initial_width, float top) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float height = std::max(display.y - top, 1.0f);
  ImGuiWindow* kept = ImGui::FindWindowByName(std::string(kSidePanelName).c_str());
  std::optional<float> share;
  if (kept != nullptr)
    if (const float s = kept->StateStorage.GetFloat(kDraggedShare, 0); s > 0) share = s;
  const float window = std::max(display.x, 1.0f);
  width_ = side_panel_width(window, share, min_width, initial_width);
  const float least = side_panel_width(window, 0.0f, min_width, initial_width);
  const float most = side_panel_width(window, 1.0f, min_width, initial_width);
  ImGui::SetNextWindowPos(ImVec2(display.x - width_, top), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(width_, height), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(least, height), ImVec2(most, height));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(theme::kHeader));
  ImGui::Begin(std::string(kSidePanelName).c_str(), nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  // A drag of the left edge shows as a width other than the one asked for.
  ImGuiWindow* self = ImGui::GetCurrentWindow();
  if (std::abs(self->Size.x - width_) > 0.5f) {
    width_ = self->Size.x;
    self->StateStorage.SetFloat(kDraggedShare, width_ / window);
  }
}

SidePanel::~SidePanel() {
  ImGui::End();
  ImGui::PopStyleColor();
}

void text(std::string_view text, Rgba8 colour, float points, bool wrap) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void text_right(std::string_view text, Rgba8 colour, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  const float w = ImGui::CalcTextSize(shown.c_str(), shown.c_str() + shown.size()).x;
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - w, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  ImGui::PopStyleColor();
}

bool link(std::string_view text, Rgba8 colour, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(to_imvec4(colour)));
  }
  return ImGui::IsItemClicked();
}

FieldReport edit_line(std::string_view id, std::string& value) {
  FieldReport out;
  ImGui::SetNextItemWidth(-FLT_MIN);
  out.enter = ImGui::InputText(std::string(id).c_str(), &value, ImGuiInputTextFlags_EnterReturnsTrue);
  out.changed = ImGui::IsItemEdited();
  out.focused = ImGui::IsItemActive();
  return out;
}

void read_only_line(std::string_view id, std::string_view value) {
  std::string copy(value);
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputText(std::string(id).c_str(), &copy, ImGuiInputTextFlags_ReadOnly);
}

bool small_button(std::string_view text, float points) {
  FontPoints size(points);
  return ImGui::SmallButton(ui_text(text).c_str());
}

bool coloured_button(std::string_view text, Rgba8 text_colour, Rgba8 fill) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(text_colour));
  ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(fill));
  const bool pressed = ImGui::Button(ui_text(text).c_str());
  ImGui::PopStyleColor(2);
  return pressed;
}

bool small_button_right(std::string_view text, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  const float w = ImGui::CalcTextSize(shown.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - w, 0.0f));
  return ImGui::SmallButton(shown.c_str());
}

void separator_spaced(float spacing) {
  ImGui::Dummy(ImVec2(1, spacing));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(1, spacing));
}

std::optional<int> view_memory(std::string_view key) {
  const int kept = ImGui::GetStateStorage()->GetInt(ImGui::GetID(key.data(), key.data() + key.size()), 0);
  if (kept == 0) return std::nullopt;
  return kept - 1;
}

void set_view_memory(std::string_view key, std::optional<int> value) {
  ImGui::GetStateStorage()->SetInt(ImGui::GetID(key.data(), key.data() + key.size()), value ? *value + 1 : 0);
}

}  // namespace vumo::gui::ui
