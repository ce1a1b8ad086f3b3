#pragma once
// Buttons: the toolkit's framed button (text at a point size, a size, its
// own colours, switched off while a request runs), the small framed button
// of panels and account windows, and the painted text button of the chrome.

#include <optional>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::ui {

// A width that takes the rest of the row.
inline constexpr float kRestOfRow = -1;

struct ButtonLook {
  float points = 0;  // 0: the window's own text size
  Vec2 size{0, 0};   // 0 on an axis fits the text; a width of kRestOfRow fills the row
  bool enabled = true;
  std::optional<Rgba8> text_colour{}, fill{};  // none: the style's
};
// The fill of a switched-off button (its text is theme::kTextDisabled).
inline constexpr Rgba8 kSwitchedOffFill = theme::kButton;
// True when clicked this frame; a disabled button never is.
bool sized_button(std::string_view text, const ButtonLook& look = {});
// The same with the style's look.
bool button(std::string_view text, bool enabled = true);

struct SmallButtonLook {
  std::optional<Rgba8> colour{};  // of the text; none: the style's
  float points = 10;
  bool enabled = true;
  bool strong = false;    // drawn heavier
  bool selected = false;  // drawn with the selection fill
  bool weak = false;      // drawn in the muted text colour (an unselected choice)
};
// A button with little frame round its text; true when pressed this frame
// (never while switched off).
bool small_button(std::string_view text, const SmallButtonLook& look = {});
// `small_button` at the right end of the current row.
bool small_button_right(std::string_view text, float points);
// The width small_button takes for `text` at `points`.
float small_button_width(std::string_view text, float points);

// A text painted at its look that washes under the pointer; at `at` (else
// the cursor), the cursor then on the next line; a non-empty `hover` shows as
// a tooltip.
Sensed text_button(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   Painter* paint, std::optional<Vec2> at = std::nullopt);

}  // namespace vumo::gui::ui
