#pragma once
// The client's fonts: DejaVu Sans for the interface, DejaVu Sans Mono for
// terminals, each carrying the emoji table's glyphs in the Private Use Area.
// Those glyphs are custom atlas rects filled once when the atlas is built:
// from the colour emoji font through FreeType when it is there (box-filtered
// down to the glyph size), else from the table's one-bit bitmaps, drawn in
// the text colour. Nothing fails without either font file: ImGui's own font
// stands in for a missing DejaVu.

#include <cstdint>
#include <optional>
#include <string>

struct ImFont;
struct ImFontAtlas;

namespace vumo::gui::ui {

inline constexpr const char* kDefaultEmojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
inline constexpr const char* kDefaultSansFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kDefaultMonoFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// VUMO_EMOJI_FONT: unset gives the default path, empty gives none (the
// bitmaps), any other value is the path.
std::optional<std::string> emoji_font_from_env();

struct FontBankOptions {
  float size = 15.0f;
  float mono_size = 14.0f;
  std::string sans_path = kDefaultSansFont;
  std::string mono_path = kDefaultMonoFont;
  std::optional<std::string> emoji_font = std::string(kDefaultEmojiFont);
};

enum class EmojiSource : uint8_t { ColourFont, Bitmaps };

struct FontBank {
  ImFont* sans = nullptr;
  ImFont* mono = nullptr;
  EmojiSource emoji = EmojiSource::Bitmaps;
  int emoji_from_font = 0;  // table entries drawn from the colour font
};

// Clears `atlas`, adds both fonts with the emoji glyphs and builds it as
// RGBA32 (what the renderer uploads).
FontBank build_font_bank(ImFontAtlas& atlas, const FontBankOptions& options);

}  // namespace vumo::gui::ui
