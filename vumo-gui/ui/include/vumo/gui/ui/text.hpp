#pragma once
// Texts: at a point size and colour, heavier, as a link, as a label of an
// area, painted with a Painter so that they sense the pointer, and the
// spinner that stands in a line of text while something runs.

#include <optional>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

// Text at `points` in the sans face; `wrap` breaks it at the window's width.
void text(std::string_view text, Rgba8 colour, float points, bool wrap = false);
// The same broken into lines of at most `width` from where it starts.
void text_wrapped(std::string_view text, Rgba8 colour, float points, float width);
// The same, put at the right end of the current row.
void text_right(std::string_view text, Rgba8 colour, float points);
// Text drawn heavier than `text` (twice, one point apart).
void strong_text(std::string_view text, Rgba8 colour, float points);
// Text in the current area; `scale` multiplies the font size.
void label(std::string_view text, std::optional<Rgba8> colour = std::nullopt, float scale = 1.0f);

// Text that reads as a link (underlined under the pointer); true when clicked.
bool link(std::string_view text, Rgba8 colour, float points);

// The height of one line of text at `points` in the sans face.
float line_height(float points);

// A turning arc as high as a line of text at `points`.
void spinner(Rgba8 colour, float points);

// ---- Painted texts that sense the pointer -------------------------------------
// A test hands in a recording painter to read what was painted and where.
struct TextLook {
  float size = 11;
  Rgba8 colour = theme::kText;
  bool strong = false;  // bold: painted twice, a fraction of a point apart
  bool weak = false;    // drawn in the muted text colour
};

struct Sensed {
  bool clicked = false;
  bool hovered = false;
  Vec2 min, max;
};

// The item's size: the text and a small margin round it.
Vec2 text_item_size(std::string_view text, const TextLook& look);

// At `at` (else the cursor); the cursor then stands on the next line. A
// non-empty `hover` shows as a tooltip. A label never reports a click
// (buttons.hpp has the text button).
Sensed text_label(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                  Painter* paint, std::optional<Vec2> at = std::nullopt);

}  // namespace vumo::gui::ui
