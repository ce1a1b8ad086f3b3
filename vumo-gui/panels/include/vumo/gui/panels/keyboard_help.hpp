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

// The card's contents (360 points wide), drawn into the current area.
void keyboard_help_view(ui::Painter* paint = nullptr);

}  // namespace vumo::gui::panels
