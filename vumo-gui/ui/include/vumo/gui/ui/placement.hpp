#pragma once
// Where the next item of the current window goes and what a text will
// measure, for draw code that paints its own rows with a Painter and wants
// the window to size itself around them.

#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

// The screen position the next item of the current window starts at.
Vec2 cursor_pos();
// Moves the cursor of the current window to a screen position.
void set_cursor_pos(Vec2 at);
// Width left in the current window's row from the cursor.
float available_width();
// Claims a `size` rectangle at the cursor (the window grows around it) and
// moves the cursor below it.
void reserve(Vec2 size);
// The extent of `text` in `face` at `size` points (through ui_text).
Vec2 text_size(FontFace face, float size, std::string_view text);
// A tooltip with `text` while the pointer is over the last item.
void hover_tooltip(std::string_view text);

}  // namespace vumo::gui::ui
