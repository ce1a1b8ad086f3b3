#include "vumo/gui/panels/gauge_view.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "paint_target.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::panels {

void gauge_label(std::string_view label, std::string_view value, std::string_view hover, ui::Painter* paint) {
  constexpr float kSize = theme::kMinTextPoints;
  const ui::Vec2 at = ui::cursor_pos();
  const std::string text = fmt::format("{} {}", label, value);
  const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, kSize, text);
  const ui::Vec2 min{at.x + 8, at.y};
  paint_with(paint, [&](ui::Painter& p) { p.text_styled(min, theme::kTextMuted, text, ui::FontFace::Sans, kSize); });
  ui::interact_region(fmt::format("gauge-{}", label), min, {min.x + extent.x, min.y + extent.y});
  ui::hover_tooltip(hover);
  ui::same_line();
}

}  // namespace vumo::gui::panels
