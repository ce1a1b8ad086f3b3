#include "vumo/gui/ui/text_items.hpp"

#include <algorithm>

#include "vumo/gui/ui/placement.hpp"

namespace vumo::gui::ui {
namespace {

constexpr float kPadX = 3, kPadY = 2;

Sensed sensed_text(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   bool button, Painter* paint, std::optional<Vec2> at) {
  const Vec2 min = at.value_or(cursor_pos());
  const Vec2 size = text_item_size(text, look);
  const Vec2 max{min.x + size.x, min.y + size.y};
  const RegionInput in = interact_region(id, min, max);
  // A weak item takes the muted text colour rather than fading, so it stays readable.
  const Rgba8 colour = look.weak ? theme::kTextMuted : look.colour;
  const float points = std::max(look.size, theme::kMinTextPoints);
  paint_with(paint, [&](Painter& p) {
    if (button && in.hovered) p.rect_filled(min, max, theme::kHoverWash, 2);
    const Vec2 text_at{min.x + kPadX, min.y + kPadY};
    p.text_styled(text_at, colour, text, FontFace::Sans, points);
    if (look.strong) p.text_styled({text_at.x + 0.6f, text_at.y}, colour, text, FontFace::Sans, points);
  });
  if (!hover.empty()) hover_tooltip(hover);
  return Sensed{button && in.clicked, in.hovered, min, max};
}

}  // namespace

Vec2 text_item_size(std::string_view text, const TextLook& look) {
  const Vec2 extent = text_size(FontFace::Sans, std::max(look.size, theme::kMinTextPoints), text);
  return {extent.x + 2 * kPadX + (look.strong ? 1 : 0), extent.y + 2 * kPadY};
}

Sensed text_button(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                   Painter* paint, std::optional<Vec2> at) {
  return sensed_text(id, text, look, hover, true, paint, at);
}

Sensed text_label(std::string_view id, std::string_view text, const TextLook& look, std::string_view hover,
                  Painter* paint, std::optional<Vec2> at) {
  return sensed_text(id, text, look, hover, false, paint, at);
}

Row::Row() : start_(cursor_pos()), x_(start_.x) {}

Row::~Row() {
  if (any_ && height_ > last_height_) reserve({1, height_ - last_height_});
}

Vec2 Row::place(Vec2 size, float gap_before) {
  if (any_) x_ += gap_before;
  const Vec2 at{x_, start_.y};
  x_ += size.x;
  height_ = std::max(height_, size.y);
  last_height_ = size.y;
  any_ = true;
  return at;
}

void vertical_rule(float height, Painter* paint) {
  const Vec2 at = cursor_pos();
  paint_with(paint, [&](Painter& p) { p.line({at.x + 4, at.y}, {at.x + 4, at.y + height}, theme::kRule); });
  reserve({9, height});
}

void rule(Painter* paint) {
  reserve({1, 5});
  const Vec2 at = cursor_pos();
  const float width = std::max(available_width(), 1.0f);
  paint_with(paint, [&](Painter& p) { p.line(at, {at.x + width, at.y}, theme::kRule); });
  reserve({width, 6});
}

}  // namespace vumo::gui::ui
