#include "vumo/gui/panels/tray.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "paint_target.hpp"
#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::panels {
namespace {

// In wire-kind order, in the colours the board draws the wires in.
const std::array<WireLegendEntry, 3> kLegend = {{
    {"COMMS", common::wire_colour(0)},
    {"DATA", common::wire_colour(1)},
    {"RELATION", common::wire_colour(2)},
}};

void centred_text(ui::Painter& p, ui::Vec2 centre, ui::Rgba8 colour, std::string_view text, ui::FontFace face,
                  float size) {
  const ui::Vec2 extent = ui::text_size(face, size, text);
  p.text_styled({centre.x - extent.x / 2, centre.y - extent.y / 2}, colour, text, face, size);
}

void draw_tile(const PaletteEntry& entry, size_t index, TrayInputs state, bool& help, ui::Painter* paint) {
  const ui::Vec2 min = ui::cursor_pos();
  const ui::Vec2 max{min.x + kTileWidth, min.y + kTileHeight};
  const ui::RegionInput in = ui::interact_region(fmt::format("tray-tile-{}", index), min, max);
  const TileLook look = tray_tile_look(entry, state.selected == index, in.hovered);
  paint_with(paint, [&](ui::Painter& p) {
    p.rect_filled(min, max, look.fill);
    p.rect(min, max, look.outline, 0, look.outline_width);
    const ui::Vec2 centre{(min.x + max.x) / 2, (min.y + max.y) / 2};
    centred_text(p, {centre.x, min.y + 16}, entry.colour, entry.glyph, ui::FontFace::Sans, 15);
    centred_text(p, {centre.x, max.y - 9}, theme::kTextMuted, entry.label, ui::FontFace::Mono, theme::kMinTextPoints);
    if (!entry.corner_mark.empty()) {
      centred_text(p, {min.x + 7, min.y + 8}, theme::kTextMuted, entry.corner_mark, ui::FontFace::Mono,
                   theme::kMinTextPoints);
    }
  });
  if (in.clicked && click_tray_tile(entry, index, state)) help = true;
}

constexpr float kLegendGap = 14, kLegendStroke = 14, kLegendAfter = 6;

float legend_group_width(const WireLegendEntry& kind) {
  return kLegendStroke + ui::text_size(ui::FontFace::Sans, theme::kMinTextPoints, kind.text).x + kLegendAfter;
}

// One group: a stroke in the kind's colour and its name, centred on `mid_y`.
void draw_legend_group(ui::Painter& p, const WireLegendEntry& kind, float x, float mid_y) {
  const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, theme::kMinTextPoints, kind.text);
  p.line({x, mid_y}, {x + kLegendStroke, mid_y}, kind.colour, 2);
  p.text_styled({x + kLegendStroke, mid_y - extent.y / 2}, kind.colour, kind.text, ui::FontFace::Sans,
                theme::kMinTextPoints);
}

// After the second row's last tile when the groups fit the bar's width
// there; else one over another beside both rows, so a bar narrowed by the
// node panel keeps the legend in view.
void draw_legend(ui::Painter* paint, ui::Vec2 first_row, float rows_right, float second_row_right, float bar_right) {
  float row = kLegendGap;
  float column = 0;
  for (const auto& kind : kLegend) {
    row += legend_group_width(kind);
    column = std::max(column, legend_group_width(kind));
  }
  const float second_y = first_row.y + kTileHeight + kTileGap;
  const bool in_row = second_row_right + row <= bar_right;
  paint_with(paint, [&](ui::Painter& p) {
    float x = second_row_right + kLegendGap;
    for (size_t i = 0; i < kLegend.size(); ++i) {
      if (in_row) {
        draw_legend_group(p, kLegend[i], x, second_y + kTileHeight / 2);
        x += legend_group_width(kLegend[i]);
      } else {
        const float band = (2 * kTileHeight + kTileGap) / static_cast<float>(kLegend.size());
        draw_legend_group(p, kLegend[i], rows_right + kLegendGap, first_row.y + band * (static_cast<float>(i) + 0.5f));
      }
    }
  });
  const float right = in_row ? std::max(rows_right, second_row_right + row) : rows_right + kLegendGap + column;
  ui::set_cursor_pos(first_row);
  ui::reserve({right - first_row.x, 2 * kTileHeight + kTileGap});
}

}  // namespace

std::pair<size_t, size_t> tray_row_sizes(size_t entries) {
  const size_t first = (entries + 1) / 2;
  return {first, entries - first};
}

bool click_tray_tile(const PaletteEntry& entry, size_t index, TrayInputs state) {
  state.keyboard_capture = false;
  if (entry.kind == PaletteKind::Help) return true;
  if (state.selected == index)
    state.selected.reset();
  else
    state.selected = index;
  return false;
}

TileLook tray_tile_look(const PaletteEntry& entry, bool selected, bool hovered) {
  TileLook look;
  look.fill = selected ? theme::kTileSelected : hovered ? theme::kTileHover : theme::kTile;
  if (selected) {
    look.outline = entry.colour;
    look.outline_width = 2;
  } else if (entry.kind == PaletteKind::Help) {
    look.outline = entry.colour;
  } else {
    look.outline = theme::kOutline;
  }
  return look;
}

bool construction_tray(std::span<const PaletteEntry> entries, TrayInputs state, ui::Painter* paint) {
  bool help = false;
  const auto [first, second] = tray_row_sizes(entries.size());
  ui::IdScope scope("construction-tray");
  const ui::Vec2 top = ui::cursor_pos();
  const float bar_right = top.x + ui::available_width();
  const auto tile_at = [&](size_t column, size_t row) {
    return ui::Vec2{top.x + static_cast<float>(column) * (kTileWidth + kTileGap),
                    top.y + static_cast<float>(row) * (kTileHeight + kTileGap)};
  };
  for (size_t i = 0; i < first + second; ++i) {
    ui::set_cursor_pos(i < first ? tile_at(i, 0) : tile_at(i - first, 1));
    draw_tile(entries[i], i, state, help, paint);
  }
  const auto row_right = [&](size_t n) { return n > 0 ? tile_at(n - 1, 0).x + kTileWidth : top.x; };
  draw_legend(paint, top, row_right(first), row_right(second), bar_right);
  return help;
}

}  // namespace vumo::gui::panels
