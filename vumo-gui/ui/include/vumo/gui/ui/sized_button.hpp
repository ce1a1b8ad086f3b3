#pragma once
// The one button with a look of its own: text at a point size, a size,
// colours of its text and fill, switched off while a request runs.

#include <optional>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

// A width that takes the rest of the row.
inline constexpr float kRestOfRow = -1;

struct ButtonLook {
  float points = 0;  // 0: the window's own text size
  Vec2 size{0, 0};   // 0 on an axis fits the text; a width of kRestOfRow fills the row
  bool enabled = true;
  std::optional<Rgba8> text_colour, fill;  // none: the style's
};

// True when clicked this frame; a disabled button never is.
bool sized_button(std::string_view text, const ButtonLook& look = {});

}  // namespace vumo::gui::ui
