#include "text_button.hpp"

#include <algorithm>

#include "vumo/gui/ui/placement.hpp"

namespace vumo::gui::chrome {
namespace {

constexpr float kPadX = 3, kPadY = 2;

Sensed sensed_text(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   bool button, ui::Painter* paint, std::optional<ui::Vec2> at) {
  const ui::Vec2 min = at.value_or(ui::cursor_pos());
  const ui::Vec2 size = text_item_size(text, look);
  const ui::Vec2 max{min.x + size.x, min.y + size.y};
  const ui::RegionInput in = ui::interact_region(id, min, max);
  ui::Rgba8 colour = look.colour;
  if (look.weak) colour.a = static_cast<uint8_t>(colour.a / 2);
  paint_with(paint, [&](ui::Painter& p) {
    if (button && in.hovered) p.rect_filled(min, max, {255, 255, 255, 18}, 2);
    const ui::Vec2 text_at{min.x + kPadX, min.y + kPadY};
    p.text_styled(text_at, colour, text, ui::FontFace::Sans, look.size);
    if (look.strong) p.text_styled({text_at.x + 0.6f, text_at.y}, colour, text, ui::FontFace::Sans, look.size);
  });
  if (!hover.empty()) ui::hover_tooltip(hover);
  return Sensed{button && in.clicked, in.hovered, min, max};
}

}  // namespace

ui::Vec2 text_item_size(std::string_view text, const TextLook& look) {
  const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, look.size, text);
  return {extent.x + 2 * kPadX + (look.strong ? 1 : 0), extent.y + 2 * kPadY};
}

Sensed text_button(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   ui::Painter* paint, std::optional<ui::Vec2> at) {
  return sensed_text(id, text, look, hover, true, paint, at);
}

Sensed text_label(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                  ui::Painter* paint, std::optional<ui::Vec2> at) {
  return sensed_text(id, text, look, hover, false, paint, at);
}

Row::Row() : start_(ui::cursor_pos()), x_(start_.x) {}

Row::~Row() {
  if (any_ && height_ > last_height_) ui::reserve({1, height_ - last_height_});
}

ui::Vec2 Row::place(ui::Vec2 size, float gap_before) {
  if (any_) x_ += gap_before;
  const ui::Vec2 at{x_, start_.y};
  x_ += size.x;
  height_ = std::max(height_, size.y);
  last_height_ = size.y;
  any_ = true;
  return at;
}

void vertical_rule(float height, ui::Painter* paint) {
  const ui::Vec2 at = ui::cursor_pos();
  paint_with(paint, [&](ui::Painter& p) { p.line({at.x + 4, at.y}, {at.x + 4, at.y + height}, {51, 51, 51, 255}); });
  ui::reserve({9, height});
}

void rule(ui::Painter* paint) {
  ui::reserve({1, 5});
  const ui::Vec2 at = ui::cursor_pos();
  const float width = std::max(ui::available_width(), 1.0f);
  paint_with(paint, [&](ui::Painter& p) { p.line(at, {at.x + width, at.y}, {51, 51, 51, 255}); });
  ui::reserve({width, 6});
}

}  // namespace vumo::gui::chrome
