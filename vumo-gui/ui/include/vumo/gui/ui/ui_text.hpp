#pragma once
// Text as the client's fonts can draw it. ImGui here keeps 16-bit glyph
// codes, so every code point above U+FFFF the client draws has a fixed place
// in the Private Use Area (one table, below), where the font bank puts its
// glyph; any other code point above U+FFFF becomes U+FFFD, and so does every
// invalid UTF-8 sequence.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vumo::gui::ui {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kFirstEmojiGlyph = 0xE000;

// One drawn code point above U+FFFF: where it goes and its one-bit 16x16
// stand-in (rows top to bottom, the high bit leftmost) for when no colour
// emoji font is at hand.
struct EmojiGlyph {
  char32_t code_point;
  char32_t pua;
  std::string_view name;
  std::array<uint16_t, 16> bitmap;
};

std::span<const EmojiGlyph> emoji_glyphs();

// A code point below U+FFFF that the text fonts lack, drawn in the text
// colour from its one-bit 16x16 bitmap (as above) at its own code point.
struct SymbolGlyph {
  char32_t code_point;
  std::string_view name;
  std::array<uint16_t, 16> bitmap;
};

std::span<const SymbolGlyph> symbol_glyphs();

// The PUA code point of a table entry; none for any other code point.
std::optional<char32_t> emoji_pua(char32_t code_point);

// `text` with table entries moved to their PUA code points, other code points
// above U+FFFF and invalid sequences replaced by U+FFFD; ASCII and the rest of
// the Basic Multilingual Plane unchanged.
std::string ui_text(std::string_view text);

}  // namespace vumo::gui::ui
