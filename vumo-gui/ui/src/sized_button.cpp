#include "vumo/gui/ui/sized_button.hpp"

#include <imgui.h>

#include <cmath>

#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {

bool sized_button(std::string_view text, float points, bool enabled, Vec2 min_size) {
  const float base = ImGui::GetFont()->FontSize;
  ImGui::SetWindowFontScale(base > 0 ? points / base : 1.0f);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(ui_text(text).c_str(), ImVec2(min_size.x, min_size.y));
  if (!enabled) ImGui::EndDisabled();
  ImGui::SetWindowFontScale(1.0f);
  return clicked && enabled;
}

void spinner(float points, Rgba8 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float radius = points * 0.4f;
  const ImVec2 centre(at.x + points * 0.5f, at.y + points * 0.5f);
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, radius, start, start + 4.2f, 16);
  list->PathStroke(IM_COL32(colour.r, colour.g, colour.b, colour.a), 0, 2.0f);
  ImGui::Dummy(ImVec2(points, points));
}

}  // namespace vumo::gui::ui
