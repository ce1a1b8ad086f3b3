#include <gtest/gtest.h>

#include <set>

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
      {"\U0001F9FF", "\uFFFD"},                 // astral, not in the table
      {"\U0010FFFF!", "\uFFFD!"},
      {std::string("a\xff" "b"), "a\uFFFDb"},    // invalid byte
      {std::string("\xc3"), "\uFFFD"},           // cut sequence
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

}  // namespace
}  // namespace vumo::gui::ui
