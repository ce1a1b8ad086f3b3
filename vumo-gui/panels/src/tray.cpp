#include "vumo/gui/panels/tray.hpp"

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
  const ui::Vec2 max{min.x + kTileSize, min.y + kTileSize};
  const ui::RegionInput in = ui::interact_region(fmt::format("tray-tile-{}", index), min, max);
  const TileLook look = tray_tile_look(entry, state.selected == index, in.hovered);
  paint_with(paint, [&](ui::Painter& p) {
    p.rect_filled(min, max, look.fill);
    p.rect(min, max, look.outline, 0, look.outline_width);
    const ui::Vec2 centre{(min.x + max.x) / 2, (min.y + max.y) / 2};
    centred_text(p, {centre.x, centre.y - 7}, entry.colour, entry.glyph, ui::FontFace::Sans, 15);
    centred_text(p, {centre.x, max.y - 9}, theme::kTextMuted, entry.label, ui::FontFace::Mono, theme::kMinTextPoints);
    if (!entry.corner_mark.empty()) {
      centred_text(p, {min.x + 7, min.y + 8}, theme::kTextMuted, entry.corner_mark, ui::FontFace::Mono, theme::kMinTextPoints);
    }
  });
  if (in.clicked && click_tray_tile(entry, index, state)) help = true;
}

void draw_legend(ui::Painter* paint) {
  ui::reserve({14, kTileSize});
  for (const auto& kind : kLegend) {
    ui::same_line();
    const ui::Vec2 at = ui::cursor_pos();
    const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, theme::kMinTextPoints, kind.text);
    paint_with(paint, [&](ui::Painter& p) {
      p.line({at.x, at.y + kTileSize / 2}, {at.x + 14, at.y + kTileSize / 2}, kind.colour, 2);
      p.text_styled({at.x + 14, at.y + (kTileSize - extent.y) / 2}, kind.colour, kind.text, ui::FontFace::Sans, theme::kMinTextPoints);
    });
    ui::reserve({14 + extent.x + 6, kTileSize});
  }
}

}  // namespace

std::pair<size_t, size_t> tray_row_sizes(size_t entries) {
  const size_t first = (entries + 1) / 2;
  return {first, entries - first};
}

bool click_tray_tile(const PaletteEntry& entry, size_t index, TrayInputs state) {
  state.keyboard_capture = false;
  if (entry.kind == PaletteKind::Help) return true;
  if (state.selected == index) state.selected.reset();
  else state.selected = index;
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
  for (size_t i = 0; i < first; ++i) {
    if (i > 0) ui::same_line();
    draw_tile(entries[i], i, state, help, paint);
  }
  if (first == 0) ui::reserve({1, kTileSize});
  for (size_t i = first; i < first + second; ++i) {
    if (i > first) ui::same_line();
    draw_tile(entries[i], i, state, help, paint);
  }
  if (second > 0) ui::same_line();
  draw_legend(paint);
  return help;
}

}  // namespace vumo::gui::panels
