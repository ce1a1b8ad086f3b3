#include "vumo/gui/ui/widgets.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "font_points.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::to_imvec4;

std::string cstr(std::string_view s) { return std::string(s); }

}  // namespace

Area::Area(std::string_view name, Vec2 pos, Vec2 size, const AreaStyle& style, bool movable, const AreaFrame& frame) {
  ImGui::SetNextWindowPos(ImVec2(pos.x, pos.y), movable ? ImGuiCond_Appearing : ImGuiCond_Always,
                          ImVec2(frame.pivot.x, frame.pivot.y));
  ImGui::SetNextWindowSize(ImVec2(size.x, size.y), ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(style.fill));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(style.border.value_or(style.fill)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.border ? frame.border_width : 0.0f);
  const Vec2 margin = frame.margin.value_or(Vec2{style.padding, style.padding});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin.x, margin.y));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, frame.opacity);
  vars_ = 3;
  if (frame.rounding) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, *frame.rounding);
    ++vars_;
  }
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  if (!movable) flags |= ImGuiWindowFlags_NoMove;
  if (style.backdrop) flags |= ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin(cstr(name).c_str(), nullptr, flags);
}

Area::~Area() {
  ImGui::End();
  ImGui::PopStyleVar(vars_);
  ImGui::PopStyleColor(2);
}

bool area_appearing() { return ImGui::IsWindowAppearing(); }

std::pair<Vec2, Vec2> area_rect() {
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  return {Vec2{pos.x, pos.y}, Vec2{pos.x + size.x, pos.y + size.y}};
}

void label(std::string_view text, std::optional<Rgba8> colour, float scale) {
  const std::string shown = ui_text(text);
  if (scale != 1.0f) ImGui::SetWindowFontScale(scale);
  if (colour) ImGui::TextColored(to_imvec4(*colour), "%s", shown.c_str());
  else ImGui::TextUnformatted(shown.c_str());
  if (scale != 1.0f) ImGui::SetWindowFontScale(1.0f);
}

bool text_field(std::string_view id, std::string& value, bool password, float width, bool focus) {
  if (width > 0) ImGui::SetNextItemWidth(width);
  if (focus) ImGui::SetKeyboardFocusHere();
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (password) flags |= ImGuiInputTextFlags_Password;
  return ImGui::InputText(cstr(id).c_str(), &value, flags);
}

bool button(std::string_view text, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(ui_text(text).c_str());
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

void same_line() { ImGui::SameLine(); }
void separator() { ImGui::Separator(); }
void spacing(float height) { ImGui::Dummy(ImVec2(1, height)); }

ScrollRegion::ScrollRegion(std::string_view id, float max_height, bool fit) {
  float height = max_height;
  if (fit) {
    fit_key_ = ImGui::GetID((cstr(id) + "##fit").c_str());
    const float last = ImGui::GetStateStorage()->GetFloat(fit_key_, max_height);
    height = std::clamp(last, 1.0f, max_height);
  }
  ImGui::BeginChild(cstr(id).c_str(), ImVec2(0, height), false);
}
void stick_to_end() {
  // The end as last laid out: within a line of it counts as at the end.
  if (ImGui::IsWindowAppearing() || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 12) ImGui::SetScrollHereY(1.0f);
}

ScrollRegion::~ScrollRegion() {
  // The local cursor stands below the last item, scrolled or not: that is
  // the contents' height, which sizes the next frame's region.
  const float contents = ImGui::GetCursorPosY();
  ImGui::EndChild();
  if (fit_key_ != 0) ImGui::GetStateStorage()->SetFloat(fit_key_, contents);
}

IdScope::IdScope(std::string_view id) { ImGui::PushID(id.data(), id.data() + id.size()); }
IdScope::~IdScope() { ImGui::PopID(); }

Vec2 display_size() {
  const ImVec2 s = ImGui::GetIO().DisplaySize;
  return {s.x, s.y};
}

}  // namespace vumo::gui::ui
