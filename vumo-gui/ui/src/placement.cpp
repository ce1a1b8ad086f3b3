#include "vumo/gui/ui/placement.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {

Vec2 cursor_pos() {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  return {p.x, p.y};
}

void set_cursor_pos(Vec2 at) { ImGui::SetCursorScreenPos(ImVec2(at.x, at.y)); }

float available_width() { return ImGui::GetContentRegionAvail().x; }

void reserve(Vec2 size) { ImGui::Dummy(ImVec2(std::max(size.x, 0.0f), std::max(size.y, 0.0f))); }

Vec2 text_size(FontFace face, float size, std::string_view text) {
  const std::string drawn = ui_text(text);
  const ImVec2 s = font_of(face)->CalcTextSizeA(size, 1e9f, 0.0f, drawn.data(), drawn.data() + drawn.size());
  return {s.x, s.y};
}

void hover_tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  const std::string shown = ui_text(text);
  ImGui::SetTooltip("%s", shown.c_str());
}

}  // namespace vumo::gui::ui
