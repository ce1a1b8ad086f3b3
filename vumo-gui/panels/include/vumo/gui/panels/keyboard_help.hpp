#pragma once
// The keyboard help card: the client's keys and mouse commands in eight
// sections, a fixed table. On this platform the chords the macOS build
// names with Command use Ctrl (Ctrl+Shift+T for dictation).

#include <span>
#include <string>
#include <string_view>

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

// Where the card stands in a `display`-sized client: its top-right corner 12
// points left of the right edge and 56 below the top, as wide as its longest
// row, in one column, or in two when one would not fit above the bottom
// chrome and two fit the width; never taller than the room above the bottom
// chrome (the rest scrolls). `size` includes the card's 10-point margins.
struct HelpCardLayout {
  ui::Vec2 pos, size;
  int columns = 1;
};
// `clear_above`: a y the card starts below (the minimap's bottom while it shows).
HelpCardLayout keyboard_help_layout(ui::Vec2 display, float clear_above = 0);

// The card's contents in `columns` columns (the sections split where the
// halves are nearest in height), drawn into the current area.
void keyboard_help_view(ui::Painter* paint = nullptr, int columns = 1);

}  // namespace vumo::gui::panels
