#pragma once
// The construction tray: the palette's tiles in two rows (the first takes
// ceil(n/2)), each a 60 x 44-point tile with its glyph, label and corner mark,
// and after the second row the legend of the three wire kinds (beside both
// rows, one kind over another, when the bar has no room after the second
// row). A click releases the terminal's keyboard capture, then toggles the
// help overlay (HELP tile) or moves the selection.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

// Wide enough for an 11-point label of eight letters; no taller than the
// glyph over the label needs, so the two rows hide little of the board.
inline constexpr float kTileWidth = 60, kTileHeight = 44, kTileGap = 4;
// The palette bar: both rows, the gap between them and the bar's margins.
inline constexpr float kPaletteBarHeight = 2 * kTileHeight + kTileGap + 12;

enum class PaletteKind : uint8_t { Template, Blueprint, Help };

struct PaletteEntry {
  PaletteKind kind = PaletteKind::Template;
  std::string label;
  std::string glyph;
  std::string corner_mark;
  ui::Rgba8 colour = theme::kTextWhite;
};

// The tray state a click changes: the selected palette index and the
// terminal's keyboard capture.
struct TrayInputs {
  std::optional<size_t>& selected;
  bool& keyboard_capture;
};

// Entries of the first and of the second row.
std::pair<size_t, size_t> tray_row_sizes(size_t entries);

// A click on tile `index`: true when it asks for the help overlay.
bool click_tray_tile(const PaletteEntry& entry, size_t index, TrayInputs state);

// Fill and outline of a tile: selected, hovered or at rest.
struct TileLook {
  ui::Rgba8 fill;
  ui::Rgba8 outline;
  float outline_width = 1;
};
TileLook tray_tile_look(const PaletteEntry& entry, bool selected, bool hovered);

struct WireLegendEntry {
  std::string_view text;
  ui::Rgba8 colour;
};

// Both rows and the legend at the cursor; true when HELP was clicked.
bool construction_tray(std::span<const PaletteEntry> entries, TrayInputs state, ui::Painter* paint = nullptr);

}  // namespace vumo::gui::panels
