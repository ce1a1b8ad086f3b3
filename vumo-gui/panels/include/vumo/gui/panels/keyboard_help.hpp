#pragma once
// The keyboard help card: the client's keys and mouse commands in eight
// sections, a fixed table. On this platform the chords the macOS build
// names with Command use Ctrl (Ctrl+Shift+T for dictation).

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

struct HelpRow {
  std::string_view key;
  std::string_view description;
};

struct HelpSection {
  std::string_view title;
  std::span<const HelpRow> rows;
};

std::span<const HelpSection> help_sections();

// Two spaces and `key` padded with spaces to 22 characters (a longer key is
// kept whole, with no gap after it).
std::string help_key_text(std::string_view key);

// The room the card may take in a `display`-sized client: below `top`,
// above `bottom` (0: 54 points above the window's bottom) and left of the
// side panel's `cover` points at the right.
struct HelpCardRoom {
  float top = 0, bottom = 0, cover = 0;
};
// Below every box the board shows at its top (each 8 points clear), above
// the bottom chrome or, while it is open, the engine log window (8 clear),
// left of the side panel.
HelpCardRoom help_card_room(ui::Vec2 display, float bottom_chrome, float cover,
                            std::initializer_list<std::optional<canvas::Rect>> above,
                            const std::optional<LogWindowBox>& log);

// Where the card stands: its top-right corner 12 points left of the room's
// right edge and 56 below the window's top (lower when the room starts
// lower), as wide as its longest row, in one column, or in two when one
// would not fit the room's height and two fit its width; never taller than
// the room (the rest scrolls). `size` includes the card's 10-point margins.
struct HelpCardLayout {
  ui::Vec2 pos, size;
  int columns = 1;
  bool scrolls = false;  // the room holds only part of the rows
};
HelpCardLayout keyboard_help_layout(ui::Vec2 display, const HelpCardRoom& room = {});

// The card in the room below the wave line and the minimap; or, when only
// part of it would show there, left of the minimap and below the wave line
// where that shows every row.
HelpCardLayout keyboard_help_place(ui::Vec2 display, float bottom_chrome, float cover, const canvas::CanvasCorner& top,
                                   const std::optional<LogWindowBox>& log);

// The card's contents in `columns` columns (the sections split where the
// halves are nearest in height), drawn into the current area.
void keyboard_help_view(ui::Painter* paint = nullptr, int columns = 1);

}  // namespace vumo::gui::panels
