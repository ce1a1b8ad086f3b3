#include "vumo/gui/ui/sized_button.hpp"

#include <imgui.h>

#include <optional>

#include "font_points.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {

bool sized_button(std::string_view text, const ButtonLook& look) {
  std::optional<detail::FontPoints> size;
  if (look.points > 0) size.emplace(look.points);
  int colours = 0;
  if (look.text_colour) ImGui::PushStyleColor(ImGuiCol_Text, detail::to_imvec4(*look.text_colour)), ++colours;
  if (look.fill) ImGui::PushStyleColor(ImGuiCol_Button, detail::to_imvec4(*look.fill)), ++colours;
  const float width = look.size.x < 0 ? ImGui::GetContentRegionAvail().x : look.size.x;
  if (!look.enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(ui_text(text).c_str(), ImVec2(width, look.size.y));
  if (!look.enabled) ImGui::EndDisabled();
  ImGui::PopStyleColor(colours);
  return clicked && look.enabled;
}

}  // namespace vumo::gui::ui
