#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  base::utf8_append(s, c);
  return s;
}

TEST(GuiUiText, DrawnTextTable) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain ASCII [x] 123", "plain ASCII [x] 123"},
      {"caf\u00e9 \u2014 \u2192 \u2713", "caf\u00e9 \u2014 \u2192 \u2713"},  // the BMP passes
      {"\U0001F680 launch", utf8(0xE000) + " launch"},
      {"\U0001F534\U0001F7E1", utf8(*emoji_pua(0x1F534)) + utf8(*emoji_pua(0x1F7E1))},
      {"\U0001F9FF", "\uFFFD"},  // astral, not in the table
      {"\U0010FFFF!", "\uFFFD!"},
      {std::string("a\xff"
                   "b"),
       "a\uFFFDb"},                                         // invalid byte
      {std::string("\xc3"), "\uFFFD"},                      // cut sequence
      {std::string("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD"},  // a surrogate's bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_text(c.in), c.want) << c.in;
}

TEST(GuiUiText, TheTableIsFixedAndItsPlacesDistinct) {
  std::set<char32_t> places, points;
  for (const auto& e : emoji_glyphs()) {
    EXPECT_GT(e.code_point, 0xFFFFu) << e.name;
    EXPECT_GE(e.pua, 0xE000u);
    EXPECT_LE(e.pua, 0xF8FFu);
    places.insert(e.pua);
    points.insert(e.code_point);
    bool any = false;
    for (auto row : e.bitmap) any = any || row != 0;
    EXPECT_TRUE(any) << e.name;
  }
  EXPECT_EQ(places.size(), emoji_glyphs().size());
  EXPECT_EQ(points.size(), emoji_glyphs().size());
  EXPECT_EQ(emoji_pua(0x1F680), 0xE000u);  // a stored or logged text keeps meaning the same glyph
  EXPECT_FALSE(emoji_pua('A'));
}

// A code point above U+FFFF outside the glyph table is drawn as U+FFFD: the
// client's own texts use only the table's, whether written as the
// character itself or as a \U escape.
TEST(GuiUiText, EveryEmojiTheClientWritesHasAGlyph) {
  namespace fs = std::filesystem;
  size_t files = 0;
  std::vector<std::string> missing;
  for (const auto& entry : fs::recursive_directory_iterator(VUMO_GUI_SOURCE_DIR)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".hpp")) continue;
    if (p.string().find("/tests/") != std::string::npos) continue;  // tests feed unknown ones on purpose
    ++files;
    std::ifstream in(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char32_t> points;
    for (size_t at = text.find("\\U"); at != std::string::npos; at = text.find("\\U", at + 2))
      if (at + 10 <= text.size())
        points.push_back(static_cast<char32_t>(std::stoul(text.substr(at + 2, 8), nullptr, 16)));
    for (size_t i = 0; i + 3 < text.size(); ++i) {  // the character itself: a four-byte sequence
      const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
      if (b(0) < 0xF0 || b(0) > 0xF4) continue;
      points.push_back(
          static_cast<char32_t>(((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)));
    }
    for (const char32_t c : points)
      if (c > 0xFFFF && !emoji_pua(c))
        missing.push_back(p.filename().string() + ": U+" + fmt::format("{:X}", static_cast<uint32_t>(c)));
  }
  EXPECT_GT(files, 100u) << "the sources were not found";
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace vumo::gui::ui
