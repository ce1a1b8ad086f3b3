#pragma once
// Texts painted at a given size and colour that sense the
// pointer: a label with a hover text, and a button; and a row that places
// such items side by side. A test hands in a recording painter to read what
// was painted and where.

#include <optional>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::ui {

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
// non-empty `hover` shows as a tooltip.
Sensed text_button(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   Painter* paint, std::optional<Vec2> at = std::nullopt);
Sensed text_label(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                  Painter* paint, std::optional<Vec2> at = std::nullopt);

// Items side by side from the cursor: place() gives each its position; the
// row's end leaves the cursor below its tallest item.
class Row {
 public:
  Row();
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  Vec2 place(Vec2 size, float gap_before = 4);
  float x() const { return x_; }
  Vec2 start() const { return start_; }

 private:
  Vec2 start_;
  float x_ = 0, height_ = 0, last_height_ = 0;
  bool any_ = false;
};

// A 1-point vertical rule `height` high, in the current row.
void vertical_rule(float height, Painter* paint);

// A horizontal rule across the window with 6 points of space round it.
void rule(Painter* paint);


}  // namespace vumo::gui::ui
