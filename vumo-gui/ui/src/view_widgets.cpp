#include "vumo/gui/ui/view_widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "font_points.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::FontPoints;
using detail::to_imvec4;

}  // namespace

bool text_button(std::string_view text, const TextButtonLook& look) {
  const std::string shown = ui_text(text);
  FontPoints size(look.points);
  int colours = 1;
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(look.weak ? theme::kTextMuted : look.colour));
  if (look.selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    ++colours;
  }
  if (!look.enabled) ImGui::BeginDisabled();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  bool pressed = ImGui::SmallButton(shown.c_str());
  if (look.strong) {
    // The label again one point to the right: a heavier stroke.
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x + 1, at.y), ImGui::GetColorU32(ImGuiCol_Text),
                                        shown.c_str());
  }
  if (!look.enabled) {
    ImGui::EndDisabled();
    pressed = false;
  }
  ImGui::PopStyleColor(colours);
  return pressed;
}

float text_button_width(std::string_view text, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  return ImGui::CalcTextSize(shown.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

void same_line_right(float width) {
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - width, 0.0f));
}

void strong_text(std::string_view text, Rgba8 colour, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
  ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  ImGui::PopStyleColor();
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + 1, at.y),
                                      ImGui::GetColorU32(to_imvec4(colour)), shown.c_str(),
                                      shown.c_str() + shown.size());
}

void spinner(Rgba8 colour, float points) {
  const float radius = points * 0.45f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + radius + 1, at.y + radius + 1);
  ImGui::Dummy(ImVec2(radius * 2 + 2, radius * 2 + 2));
  const float start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2 * M_PI));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + static_cast<float>(M_PI) * 1.5f, 12);
  draw->PathStroke(ImGui::GetColorU32(to_imvec4(colour)), 0, 2.0f);
}

Indent::Indent(float by) : by_(by) { ImGui::Indent(by); }
Indent::~Indent() { ImGui::Unindent(by_); }

FixedWidth::FixedWidth(float width) {
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
}
FixedWidth::~FixedWidth() { ImGui::PopTextWrapPos(); }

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

}  // namespace vumo::gui::ui
