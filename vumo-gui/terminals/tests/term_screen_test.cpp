#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vumo/gui/terminals/term_screen.hpp"

namespace vumo::gui::terminals {
namespace {

std::string row_text(const TermScreen& s, size_t r) { return cells_text(s.grid[r], 0, s.grid[r].size()); }

TEST(GuiTerminalScreen, PendingWrapAtTheLastColumn) {
  TermState t(24, 80);
  t.feed(std::string(80, 'a'));
  EXPECT_EQ(t.screen.cursor_row, 0u);
  EXPECT_EQ(t.screen.cursor_col, 80u);  // the wrap is pending
  t.feed("b");
  EXPECT_EQ(t.screen.grid[1][0].ch, U'b');
  EXPECT_EQ(t.screen.cursor_col, 1u);
  EXPECT_EQ(row_text(t.screen, 0), std::string(80, 'a'));
}

TEST(GuiTerminalScreen, ScrollbackKeepsTheNewest5000Rows) {
  TermState t(1, 10);
  for (int i = 0; i < 5001; ++i) t.feed(std::to_string(i) + "\r\n");
  ASSERT_EQ(t.screen.scrollback.size(), 5000u);
  // The first scrolled row ("0") is gone.
  EXPECT_EQ(cells_text(t.screen.scrollback.front(), 0, 10), "1");
}

TEST(GuiTerminalScreen, ScrollRegionScrollsOnlyItsRowsAndAddsNoScrollback) {
  TermState t(24, 80);
  for (int r = 0; r < 24; ++r) t.feed("\x1b[" + std::to_string(r + 1) + ";1Hrow" + std::to_string(r));
  t.feed("\x1b[6;11r");
  EXPECT_EQ(t.screen.scroll_top, 5u);
  EXPECT_EQ(t.screen.scroll_bottom, 10u);
  EXPECT_EQ(t.screen.cursor_row, 0u);
  t.feed("\x1b[11;1H\n\n");
  EXPECT_TRUE(t.screen.scrollback.empty());
  EXPECT_EQ(row_text(t.screen, 4), "row4");
  EXPECT_EQ(row_text(t.screen, 5), "row7");
  EXPECT_EQ(row_text(t.screen, 8), "row10");
  EXPECT_EQ(row_text(t.screen, 9), "");
  EXPECT_EQ(row_text(t.screen, 10), "");
  EXPECT_EQ(row_text(t.screen, 11), "row11");
}

TEST(GuiTerminalScreen, EraseDisplayKeepsTheCursorAndTheScrollback) {
  for (const char* seq : {"\x1b[2J", "\x1b[3J"}) {
    TermState t(2, 10);
    t.feed("one\r\ntwo\r\nthree\x1b[2;3H");
    ASSERT_EQ(t.screen.scrollback.size(), 1u);
    t.feed(seq);
    EXPECT_EQ(t.screen.terminal_text_snapshot(), "one\n\n\n") << seq;
    EXPECT_EQ(t.screen.cursor_row, 1u);
    EXPECT_EQ(t.screen.cursor_col, 2u);
  }
}

TEST(GuiTerminalScreen, QueriesQueueTheirReplies) {
  struct Case {
    const char* input;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"\x1b[5;10H\x1b[6n", {"\x1b[5;10R"}},
      {"\x1b[5n", {"\x1b[0n"}},
      {"\x1b]11;?\x07", {"\x1b]11;rgb:06/07/0a\x07"}},
      {"\x1b]10;?\x1b\\", {"\x1b]10;rgb:cc/cc/cc\x07"}},
      {"\x1b[c\x1b[?c", {"\x1b[?62;1;2;6;7;8;9c", "\x1b[?62;1;2;6;7;8;9c"}},
      {"\x1b[>c\x1b]0;title\x07\x1b]11;x\x07\x1b[?6n", {}},
  };
  for (const Case& c : cases) {
    TermState t;
    t.feed(c.input);
    EXPECT_EQ(t.screen.pending_replies, c.replies) << c.input;
    EXPECT_EQ(t.screen.terminal_text_snapshot().find_first_not_of('\n'), std::string::npos);
  }
  TermState quiet;
  quiet.screen.replies_enabled = false;
  quiet.feed("\x1b[6n\x1b]11;?\x07\x1b[c");
  EXPECT_TRUE(quiet.screen.pending_replies.empty());
}

TEST(GuiTerminalScreen, SgrSetsColoursAndBold) {
  struct Case {
    const char* sgr;
    TermColor fg, bg;
    bool bold;
  };
  const Case cases[] = {
      {"38;2;300;10;20", TermColor::rgb(44, 10, 20), {}, false},
      {"4", {}, {}, false},
      {"1;31;42", TermColor::indexed(1), TermColor::indexed(2), true},
      {"95;104", TermColor::indexed(13), TermColor::indexed(12), false},
      {"38;5;300;48;5;16", TermColor::indexed(44), TermColor::indexed(16), false},
      {"38;2;1", TermColor::rgb(1, 0, 0), {}, false},
      {"1;31;0", {}, {}, false},
      {"1;31;22;39", {}, {}, false},
      {"38;9;1", {}, {}, true},  // an unknown form is skipped, the next value read
      {"38:2:1:2:3", {}, {}, false},
  };
  for (const Case& c : cases) {
    TermState t;
    t.feed(std::string("\x1b[") + c.sgr + "mX");
    const Cell& cell = t.screen.grid[0][0];
    EXPECT_EQ(cell.fg, c.fg) << c.sgr;
    EXPECT_EQ(cell.bg, c.bg) << c.sgr;
    EXPECT_EQ(cell.bold, c.bold) << c.sgr;
  }
  TermState reset;
  reset.feed("\x1b[1;31m\x1b[mX");
  EXPECT_EQ(reset.screen.grid[0][0], (Cell{U'X', {}, {}, false}));
  TermState modkeys;  // CSI > 4 ; 1 m sets key modes, not bold underline
  modkeys.feed("\x1b[>4;1mX");
  EXPECT_FALSE(modkeys.screen.grid[0][0].bold);
}

TEST(GuiTerminalScreen, AlternateScreenWithAShrinkRestoresACappedCursor) {
  TermState t(24, 80);
  t.feed("primary\x1b[20;70H");
  t.feed("\x1b[?1049h");
  EXPECT_TRUE(t.screen.alt_active);
  EXPECT_EQ(t.screen.cursor_row, 0u);
  t.feed("full screen\r\n\n\n");
  t.screen.resize(10, 40);
  t.feed("\x1b[?1049l");
  EXPECT_FALSE(t.screen.alt_active);
  EXPECT_EQ(t.screen.cursor_row, 9u);
  EXPECT_EQ(t.screen.cursor_col, 39u);
  EXPECT_EQ(row_text(t.screen, 0), "primary");
  EXPECT_TRUE(t.screen.scrollback.empty());
  // The alternate screen never feeds the scrollback.
  t.feed("\x1b[?1049h");
  for (int i = 0; i < 30; ++i) t.feed("x\r\n");
  EXPECT_TRUE(t.screen.scrollback.empty());
}

TEST(GuiTerminalScreen, AWideScrollbackRowKeepsItsWidthAfterAShrink) {
  TermState t(2, 120);
  const std::string wide = std::string(60, 'w') + std::string(60, 'v');
  t.feed(wide + "\r\n\r\n");
  t.screen.resize(2, 80);
  ASSERT_EQ(t.screen.scrollback.size(), 1u);
  EXPECT_EQ(t.screen.scrollback[0].size(), 120u);
  EXPECT_EQ(t.screen.terminal_text_snapshot(), wide + "\n\n\n");
}

TEST(GuiTerminalScreen, ResizeIgnoresZeroAndClampsLargeSizes) {
  TermScreen s(24, 80);
  s.resize(0, 100);
  s.resize(30, 0);
  EXPECT_EQ(s.row_count, 24u);
  EXPECT_EQ(s.col_count, 80u);
  s.resize(100000, 100000);
  EXPECT_EQ(s.row_count, kMaxRows);
  EXPECT_EQ(s.col_count, kMaxCols);
  EXPECT_EQ(s.grid.size(), kMaxRows);
  EXPECT_EQ(s.grid[0].size(), kMaxCols);
  EXPECT_EQ(s.scroll_bottom, kMaxRows - 1);  // a whole-screen region stays whole
  TermScreen big(1'000'000, 1'000'000);
  EXPECT_EQ(big.alt_grid.size(), kMaxRows);
}

TEST(GuiTerminalScreen, EditingCommandsActWithinTheRowAndRegion) {
  struct Case {
    const char* input;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"abcdef\x1b[1;3H\x1b[2@", {"ab  cdef", "", ""}},
      {"abcdef\x1b[1;3H\x1b[2P", {"abef", "", ""}},
      {"abcdef\x1b[1;3H\x1b[2X", {"ab  ef", "", ""}},
      {"abcdef\x1b[1;3H\x1b[K", {"ab", "", ""}},
      {"abcdef\x1b[1;3H\x1b[1K", {"   def", "", ""}},
      {"abcdef\x1b[1;3H\x1b[2K", {"", "", ""}},
      {"a\r\nb\r\nc\x1b[2;1H\x1b[L", {"a", "", "b"}},
      {"a\r\nb\r\nc\x1b[1;1H\x1b[M", {"b", "c", ""}},
      {"a\r\nb\r\nc\x1b[2;2H\x1b[1J", {"", "", "c"}},
      {"a\r\nb\r\nc\x1b[2;1H\x1b[J", {"a", "", ""}},
      {"a\r\nb\r\nc\x1bM\x1bM\x1bM", {"", "a", "b"}},
      {"x\x1b[3b", {"xxxx", "", ""}},
      {"\x1b[2;4Hq\x1b[Ar", {"    r", "   q", ""}},
      {"\x1b[3;7Hq\x1b[2Fr\x1b[Es\x1b[5Gt", {"r", "s   t", "      q"}},
      {"ab\x1b"
       "7\x1b[3;3Hc\x1b"
       "8d",
       {"abd", "", "  c"}},
      {"ab\x1b[s\x1b[3;3Hc\x1b[ue", {"abe", "", "  c"}},
      {"a\tb\x1b[2dc\b\bd", {"a       b", "        dc", ""}},
      {"\x1b[2S", {"", "", ""}},
  };
  for (const Case& c : cases) {
    TermState t(3, 10);
    t.feed(c.input);
    for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(row_text(t.screen, r), c.rows[r]) << c.input << " row " << r;
  }
}

TEST(GuiTerminalScreen, ModesAndUnknownSequencesAreHarmless) {
  TermState t;
  t.feed("\x1b[?25l\x1b[?1000h\x1b[?1006h");
  EXPECT_FALSE(t.screen.cursor_visible);
  EXPECT_TRUE(t.screen.mouse_reporting());
  EXPECT_TRUE(t.screen.mouse_sgr);
  t.feed("\x1b[?1000l\x1b[?25h\x1b[25l\x1b[?2004h\x1b[=5u\x1bPq#0;2;0;0;0\x1b\\\x1b_apc\x1b\\ok");
  EXPECT_FALSE(t.screen.mouse_reporting());
  EXPECT_TRUE(t.screen.cursor_visible);
  EXPECT_EQ(row_text(t.screen, 0), "ok");
}

TEST(GuiTerminalParser, SplitSequencesAndCharactersAreCompletedByTheNextFeed) {
  TermState t;
  const std::string all = "\x1b[1;31mr\xe2\x82\xac\xf0\x9f\x9a\x80\x1b]11;?\x07";
  for (char c : all) t.feed(std::string_view(&c, 1));
  EXPECT_EQ(t.screen.grid[0][0].fg, TermColor::indexed(1));
  EXPECT_EQ(t.screen.grid[0][1].ch, U'\u20ac');
  EXPECT_EQ(t.screen.grid[0][2].ch, U'\U0001F680');
  EXPECT_EQ(t.screen.cursor_col, 3u);
  EXPECT_EQ(t.screen.pending_replies.size(), 1u);
}

TEST(GuiTerminalParser, MalformedUtf8PrintsTheReplacementCharacter) {
  struct Case {
    std::string input;
    std::u32string cells;
  };
  const Case cases[] = {
      {"\xe2\x82"
       "a",
       U"\uFFFDa"},
      {"\x80z", U"\uFFFDz"},
      {"\xc0\xaf", U"\uFFFD"},           // overlong
      {"\xed\xa0\x80", U"\uFFFD"},       // a surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD"},   // above U+10FFFF
      {"\xe2\x82\x1b[Cb", U"\uFFFD b"},  // cut by a sequence
      {"\xff"
       "c",
       U"\uFFFDc"},
  };
  for (const Case& c : cases) {
    TermState t;
    t.feed(c.input);
    std::u32string got;
    for (uint64_t i = 0; i < t.screen.cursor_col; ++i) got += t.screen.grid[0][i].ch;
    EXPECT_EQ(got, c.cells);
  }
}

TEST(GuiTerminalParser, ParametersAreCappedAndCountsClamped) {
  TermState t(24, 80);
  t.feed("abc\x1b[1;1H");
  const auto start = std::chrono::steady_clock::now();
  t.feed("\x1b[99999999@\x1b[99999999b\x1b[99999999P\x1b[99999999L\x1b[99999999S\x1b[99999999T\x1b[99999999X");
  t.feed("\x1b[99999999;99999999H\x1b[99999999A\x1b[99999999C\x1b[99999999B\x1b[99999999D");
  EXPECT_EQ(t.screen.cursor_row, 23u);
  EXPECT_EQ(t.screen.cursor_col, 0u);
  std::string many = "\x1b[";
  for (int i = 0; i < 100000; ++i) many += "1;";
  many += "31mZ";
  t.feed(many);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(t.screen.grid[23][0].ch, U'Z');
  EXPECT_TRUE(t.screen.grid[23][0].bold);  // the first 16 parameters, all 1
  EXPECT_EQ(t.screen.grid[23][0].fg, TermColor{});
  EXPECT_LE(t.screen.scrollback.size(), 24u);
}

TEST(GuiTerminalParser, AnOscOver64KiBIsDropped) {
  TermState t;
  t.feed("\x1b]11;?");
  t.feed(std::string(kMaxOscBytes, 'x'));
  t.feed("\x07ok");
  EXPECT_TRUE(t.screen.pending_replies.empty());
  EXPECT_EQ(row_text(t.screen, 0), "ok");
  t.feed("\x1b]11;?\x07");
  EXPECT_EQ(t.screen.pending_replies.size(), 1u);
}

}  // namespace
}  // namespace vumo::gui::terminals
