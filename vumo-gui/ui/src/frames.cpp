#include "vumo/gui/ui/frames.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "font_points.hpp"

namespace vumo::gui::ui {
namespace {

using detail::to_imvec4;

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
  ImGui::Begin(std::string(name).c_str(), nullptr, flags);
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

ScrollRegion::ScrollRegion(std::string_view id, float max_height, bool fit) {
  float height = max_height;
  if (fit) {
    fit_key_ = ImGui::GetID((std::string(id) + "##fit").c_str());
    const float last = ImGui::GetStateStorage()->GetFloat(fit_key_, max_height);
    height = std::clamp(last, 1.0f, max_height);
  }
  ImGui::BeginChild(std::string(id).c_str(), ImVec2(0, height), false);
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

FramedBlock::FramedBlock(const FrameLook& look) : look_(look) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  start_ = {at.x, at.y};
  // The fill goes on a channel below the items, drawn once their extent is known.
  if (look_.fill) {
    ImGui::GetWindowDrawList()->ChannelsSplit(2);
    ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
  }
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(1, look_.margin));
  ImGui::Indent(look_.margin);
}

FramedBlock::~FramedBlock() {
  ImGui::Unindent(look_.margin);
  ImGui::Dummy(ImVec2(1, look_.margin));
  ImGui::EndGroup();
  const ImVec2 max = ImGui::GetItemRectMax();
  const float right = std::max(max.x + look_.margin, ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min(start_.x, start_.y), end(right, max.y);
  if (look_.fill) {
    list->ChannelsSetCurrent(0);
    list->AddRectFilled(min, end, ImGui::GetColorU32(to_imvec4(*look_.fill)), look_.rounding);
    list->ChannelsMerge();
  }
  if (look_.border) list->AddRect(min, end, ImGui::GetColorU32(to_imvec4(*look_.border)), look_.rounding);
}

bool framed_block_clicked() {
  if (!ImGui::IsItemHovered()) return false;
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return ImGui::IsItemClicked();
}

}  // namespace vumo::gui::ui
