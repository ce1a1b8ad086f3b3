#pragma once
// Buttons of the billing window and the launch band: text at a point size,
// a minimum size, switched off while a request runs; and the small spinner
// of a "working…" row.

#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

// True when clicked this frame; a disabled button never is. `min_size` 0
// on an axis fits the text.
bool sized_button(std::string_view text, float points, bool enabled = true, Vec2 min_size = {0, 0});

// A turning arc `points` high in `colour`, on the current row.
void spinner(float points, Rgba8 colour);

}  // namespace vumo::gui::ui
