#pragma once
// Private to the ui room: colours for ImGui and text drawn at a point size
// through the window's font scale.
#include <imgui.h>

#include <algorithm>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui::detail {

inline ImVec4 to_imvec4(Rgba8 c, float strength = 1.0f) {
  return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f * strength);
}

// No text is drawn smaller than the theme's floor, whatever size a caller asks for.
inline float scale_for(float points) {
  points = std::max(points, theme::kMinTextPoints);
  const float base = ImGui::GetFont()->FontSize;
  return base > 0 ? points / base : 1.0f;
}

// Text drawn at a point size through the window's font scale, reset after.
class FontPoints {
 public:
  explicit FontPoints(float points) { ImGui::SetWindowFontScale(scale_for(points)); }
  ~FontPoints() { ImGui::SetWindowFontScale(1.0f); }
  FontPoints(const FontPoints&) = delete;
  FontPoints& operator=(const FontPoints&) = delete;
};

}  // namespace vumo::gui::ui::detail
