#include "vumo/gui/ui/buttons.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "font_points.hpp"
#include "sensed_text.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

using detail::FontPoints;
using detail::to_imvec4;

// A button that is switched off: the disabled-text grey on a plain fill
// that neither the pointer nor a press changes, instead of the toolkit's
// slight fade of the live look, which read as a live button.
class SwitchedOff {
 public:
  explicit SwitchedOff(bool off) : off_(off) {
    if (!off_) return;
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(theme::kTextDisabled));
    for (ImGuiCol slot : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
      ImGui::PushStyleColor(slot, to_imvec4(kSwitchedOffFill));
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    ImGui::BeginDisabled();
  }
  ~SwitchedOff() {
    if (!off_) return;
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
  }
  SwitchedOff(const SwitchedOff&) = delete;
  SwitchedOff& operator=(const SwitchedOff&) = delete;

 private:
  bool off_;
};

}  // namespace

bool sized_button(std::string_view text, const ButtonLook& look) {
  std::optional<FontPoints> size;
  if (look.points > 0) size.emplace(look.points);
  int colours = 0;
  if (look.text_colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*look.text_colour)), ++colours;
  if (look.fill) ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(*look.fill)), ++colours;
  const float width = look.size.x < 0 ? ImGui::GetContentRegionAvail().x : look.size.x;
  bool clicked = false;
  {
    const SwitchedOff off(!look.enabled);
    clicked = ImGui::Button(ui_text(text).c_str(), ImVec2(width, look.size.y));
  }
  ImGui::PopStyleColor(colours);
  return clicked && look.enabled;
}

bool button(std::string_view text, bool enabled) { return sized_button(text, {.enabled = enabled}); }

bool small_button(std::string_view text, const SmallButtonLook& look) {
  const std::string shown = ui_text(text);
  FontPoints size(look.points);
  int colours = 0;
  if (look.weak || look.colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(look.weak ? theme::kTextMuted : *look.colour));
    ++colours;
  }
  if (look.selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    ++colours;
  }
  bool pressed = false;
  {
    const SwitchedOff off(!look.enabled);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    pressed = ImGui::SmallButton(shown.c_str()) && look.enabled;
    if (look.strong) {
      // The label again one point to the right: a heavier stroke.
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x + 1, at.y), ImGui::GetColorU32(ImGuiCol_Text),
                                          shown.c_str());
    }
  }
  ImGui::PopStyleColor(colours);
  return pressed;
}

float small_button_width(std::string_view text, float points) {
  const std::string shown = ui_text(text);
  FontPoints size(points);
  return ImGui::CalcTextSize(shown.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool small_button_right(std::string_view text, float points) {
  same_line_right(small_button_width(text, points));
  return small_button(text, {.points = points});
}

Sensed text_button(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   Painter* paint, std::optional<Vec2> at) {
  return detail::sensed_text(id, text, look, hover, true, paint, at);
}

}  // namespace vumo::gui::ui
