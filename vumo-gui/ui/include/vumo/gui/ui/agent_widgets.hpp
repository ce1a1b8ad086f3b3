#pragma once
// Widgets of the agent inspector: the prompt box (Enter sends, Shift+Enter
// breaks the line), a multi-line field, and the
// geometry the inspector lays its bodies out with.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

struct BoxReport {
  bool changed = false;
  bool focused = false;  // owns the keyboard in this frame
  bool gained = false, lost = false;
  bool send = false;  // Enter without Shift; the line feed was not inserted
  std::optional<size_t> caret;  // the cursor as a character index, while focused
};
struct BoxStyle {
  float height = 0;   // points; 0: the rest of the area
  Rgba8 colour = theme::kText;
  bool read_only = false;
  bool enter_sends = false;
  bool take_focus = false;             // move the keyboard into it
  std::optional<size_t> place_caret;  // a character index, applied while it is focused
  bool clear = false;                  // empty the field, also while it is being edited
};
// A multi-line text field as wide as the space left; `hint` shows while it
// is empty and not focused.
BoxReport text_box(std::string_view id, std::string& value, std::string_view hint, const BoxStyle& style);

// The room left in the current window from the cursor, both ways
// (placement.hpp has the cursor itself).
Vec2 room_left();
// The height of one line of text at `points` in the sans face.
float line_height(float points);

}  // namespace vumo::gui::ui
