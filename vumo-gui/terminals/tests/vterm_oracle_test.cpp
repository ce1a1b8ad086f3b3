// The screen against libvterm on a corpus of byte streams: cell text, the
// attributes the client draws (colours, bold), the cursor and the rows that
// went to the scrollback must agree.
//
// Deliberate differences, kept out of the corpus:
// - Wide characters take one cell here (the panel draws one glyph per cell);
//   libvterm gives them two.
// - Replies (DSR, DA, colour queries) are compared by the screen's own tests:
//   libvterm answers other queries and with other texts.
// - A pending wrap is the column one past the last here; libvterm keeps the
//   cursor on the last column with a flag. Cursor moves and BS made while a
//   wrap is pending therefore start from different columns, and the cursor
//   compares as min(column, last column).
// - Erased, inserted and scrolled-in cells are blank with default colours
//   and no bold here; libvterm gives them the current pen. The random
//   streams therefore set colours only around their text.
// - ESC 7 / ESC 8 save and restore only the cursor here; libvterm also the
//   pen. CSI s / CSI u save and restore the cursor here; libvterm 0.1 does
//   not restore it. Resizes are not compared: libvterm reflows.
// - Entering the alternate screen homes the cursor here, and leaving it
//   when it is not shown does nothing; libvterm keeps the cursor, and
//   restores a saved one on every leave. The random streams enter from the
//   home position and leave only what they entered.
// - Only scroll_up feeds the scrollback here; libvterm also keeps the rows
//   a DL on the top row removes, and an SU of a count at least the region's
//   height erases without keeping any. The random streams, which mix both,
//   compare the grid and the cursor only.
// - ICH and DCH act on the cursor's row wherever it is here (as in xterm);
//   libvterm ignores them outside the scroll region. The random streams
//   clear the region before them.

#include <gtest/gtest.h>
#include <vterm.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/terminals/term_screen.hpp"

namespace vumo::gui::terminals {
namespace {

TermColor from_vterm(const VTermColor& c, bool is_fg) {
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return TermColor::indexed(c.indexed.idx);
  return TermColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

class Oracle {
 public:
  Oracle(int rows, int cols) : vt_(vterm_new(rows, cols), &vterm_free), rows_(rows), cols_(cols) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    callbacks_ = {};
    callbacks_.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
      auto* self = static_cast<Oracle*>(user);
      Row row;
      for (int i = 0; i < cols; ++i)
        row.push_back(Cell{cells[i].chars[0] == 0 ? U' ' : char32_t(cells[i].chars[0]), {}, {}, false});
      self->pushed.push_back(cells_text(row, 0, row.size()));
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  void feed(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  Cell cell(int r, int c) const {
    VTermScreenCell vc;
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &vc);
    // Cells of an alternate screen libvterm never wrote hold zeroed colours
    // without their default flags: that is its blank cell.
    if (vc.chars[0] == 0 && !VTERM_COLOR_IS_INDEXED(&vc.fg) && vc.fg.type == 0 && vc.fg.rgb.red == 0 &&
        vc.fg.rgb.green == 0 && vc.fg.rgb.blue == 0 && vc.bg.type == 0 && vc.bg.rgb.red == 0 && vc.bg.rgb.green == 0 &&
        vc.bg.rgb.blue == 0 && !vc.attrs.bold) {
      return Cell{};
    }
    return Cell{vc.chars[0] == 0 ? U' ' : char32_t(vc.chars[0]), from_vterm(vc.fg, true), from_vterm(vc.bg, false),
                vc.attrs.bold != 0};
  }
  VTermPos cursor() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &p);
    return p;
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::vector<std::string> pushed;

 private:
  std::unique_ptr<VTerm, decltype(&vterm_free)> vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_;
  int rows_, cols_;
};

std::string describe(const Cell& c) {
  return fmt::format("U+{:04X} fg {}:{},{},{} bg {}:{},{},{} bold {}", uint32_t(c.ch), int(c.fg.kind), c.fg.a, c.fg.b,
                     c.fg.c, int(c.bg.kind), c.bg.a, c.bg.b, c.bg.c, c.bold);
}

// Empty when both agree; otherwise the first difference.
std::string compare(const std::string& input, bool with_scrollback = true, int rows = 8, int cols = 20) {
  Oracle oracle(rows, cols);
  TermState ours(rows, cols);
  oracle.feed(input);
  ours.feed(input);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell want = oracle.cell(r, c), got = ours.screen.grid[r][c];
      if (want != got) return fmt::format("cell ({}, {}): libvterm {}, ours {}", r, c, describe(want), describe(got));
    }
  }
  const VTermPos cur = oracle.cursor();
  const uint64_t our_col = std::min<uint64_t>(ours.screen.cursor_col, cols - 1);
  if (uint64_t(cur.row) != ours.screen.cursor_row || uint64_t(cur.col) != our_col) {
    return fmt::format("cursor: libvterm ({}, {}), ours ({}, {})", cur.row, cur.col, ours.screen.cursor_row, our_col);
  }
  std::vector<std::string> scrolled;
  for (const Row& row : ours.screen.scrollback) scrolled.push_back(cells_text(row, 0, row.size()));
  if (with_scrollback && scrolled != oracle.pushed) {
    return fmt::format("scrollback: libvterm {} rows, ours {}", oracle.pushed.size(), scrolled.size());
  }
  return {};
}

TEST(GuiTerminalVterm, NamedStreamsAgree) {
  const std::vector<std::string> corpus = {
      "hello\r\nworld",
      std::string(20, 'a') + "b",  // wrap
      std::string(19, 'a') + "\r\n" + std::string(45, 'c'),
      "\x1b[3;5Hx\x1b[2Ay\x1b[3Bz\x1b[4Cw\x1b[2Dv\x1b[2Eu\x1b[Ft\x1b[7Gs\x1b[5dr",
      "\x1b[99;99Hcorner\x1b[H\x1b[0;0Horigin",
      "line\tta\tb\x1b[1;19H\tq",
      "abc\bd\r\x1b[Ke",
      "0123456789\x1b[1;4H\x1b[K\r\n0123456789\x1b[2;4H\x1b[1K\r\n0123456789\x1b[3;4H\x1b[2K",
      "a\r\nb\r\nc\r\nd\x1b[2;2H\x1b[J",
      "a\r\nb\r\nc\r\nd\x1b[3;1H\x1b[1J",
      "a\r\nb\r\nc\r\nd\x1b[2J\x1b[3J",
      "0123456789\x1b[1;3H\x1b[3@\r\n0123456789\x1b[2;3H\x1b[3P\r\n0123456789\x1b[3;3H\x1b[3X",
      "1\r\n2\r\n3\r\n4\r\n5\x1b[2;1H\x1b[2L\x1b[5;1H\x1b[M",
      "\x1b[1;31mred\x1b[0m \x1b[1;92;44mhi\x1b[22mlo\x1b[39;49m.",
      "\x1b[38;5;200mx\x1b[48;5;17my\x1b[38;2;10;20;30mz\x1b[48;2;300;1;2mw\x1b[mq",
      "\x1b[97;107mbright\x1b[90;100mdim\x1b[4;3mign",
      "\x1b[3;6r\x1b[6;1Hbottom\n\n\nscrolled\x1b[1;1Htop",
      "\x1b[2;5r\x1b[2;1H\x1bM\x1bMrev\x1b[r\x1b[8;1H\n\nfull",
      "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11",
      "\x1b[2;7r\x1b[3S\x1b[2T",
      "\x1b[4Sx\x1b[2Ty",
      "main\r\nscreen\x1b[?1049halt\r\nlines\x1b[5;5Hxx\x1b[?1049lback",
      "\x1b[?1049h" + std::string(200, 'z') + "\x1b[?1049l",
      "\xe2\x82\xac \xc3\xa9t\xc3\xa9 \xce\xbb",
      "a\x1b]0;title\x07"
      "b\x1b]2;other\x1b\\c\x1bPpayload\x1b\\d",
      "\x1b[?25l\x1b[?1000h\x1b[?1006hmodes\x1b[?1000l",
      "x\x1b[5by",
      "1\r\n2\r\n3\r\n4\r\n5\x1b[3;5r\x1b[1;1H\x1b[2L\x1b[2M\x1b[7;1H\x1b[L\x1b[M",  // outside the region
  };
  for (const std::string& input : corpus) {
    EXPECT_EQ(compare(input), "") << base::debug_quoted(input);
  }
}

// Streams drawn from the controls above. Text always follows a cursor
// position that leaves room for it, so no wrap is ever pending (the one
// deliberate difference in cursor motion).
std::string random_stream(std::mt19937& rng, int rows, int cols) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string out;
  bool alt = false;
  const int tokens = pick(5, 60);
  for (int i = 0; i < tokens; ++i) {
    switch (pick(0, 15)) {
      case 0: {
        static const char* const pens[] = {
            "", "\x1b[1;31m", "\x1b[32;44m", "\x1b[92;103m", "\x1b[38;5;{}m", "\x1b[48;2;{};7;9m"};
        out += fmt::format("\x1b[{};{}H", pick(1, rows), pick(1, cols / 2));
        out += fmt::format(fmt::runtime(pens[pick(0, 5)]), pick(0, 255));
        out += std::string(pick(1, cols / 2 - 1), char('a' + pick(0, 25)));
        out += "\x1b[0m";
        break;
      }
      case 1:
        out += fmt::format("\x1b[{}{}", pick(0, rows + 2), "ABCDEFGd"[pick(0, 7)]);
        break;
      case 2:
        out += fmt::format("\x1b[{}J", pick(0, 2));
        break;
      case 3:
        out += fmt::format("\x1b[{}K", pick(0, 2));
        break;
      case 4:
        out += fmt::format("\x1b[r\x1b[{};{}H\x1b[{}{}", pick(1, rows), pick(1, cols), pick(0, cols + 3),
                           "@PX"[pick(0, 2)]);
        break;
      case 5:
        out += fmt::format("\x1b[{}{}", pick(0, rows + 2), "LM"[pick(0, 1)]);
        break;
      case 6:
        out += fmt::format("\x1b[{}{}", pick(0, rows + 2), "ST"[pick(0, 1)]);
        break;
      case 7: {
        const int top = pick(1, rows - 1);
        out += fmt::format("\x1b[{};{}r", top, pick(top + 1, rows));
        break;
      }
      case 8:
        out += "\x1b[r";
        break;
      case 9:
        out += std::string(pick(1, 3), '\n');
        break;
      case 10:
        out += "\r";
        break;
      case 11:
        out += "\x1bM";
        break;
      case 12:
        out += "\x1b[2;2Hq";
        break;
      case 13:
        out += "\t";
        break;
      case 14:
        out += alt ? "\x1b[?1049l" : "\x1b[H\x1b[?1049h";
        alt = !alt;
        break;
      case 15:
        out += "\x1b[0m";
        break;
    }
  }
  return out;
}

TEST(GuiTerminalVterm, RandomStreamsAgree) {
  std::mt19937 rng(58);
  int failures = 0;
  for (int i = 0; i < 2000 && failures < 5; ++i) {
    const std::string input = random_stream(rng, 8, 20);
    const std::string diff = compare(input, false);
    if (!diff.empty()) {
      ++failures;
      size_t cut = 1;  // the shortest prefix that already differs
      while (cut < input.size() && compare(input.substr(0, cut), false).empty()) ++cut;
      ADD_FAILURE() << diff << " for " << base::debug_quoted(input) << "; first after "
                    << base::debug_quoted(input.substr(0, cut));
    }
  }
}

}  // namespace
}  // namespace vumo::gui::terminals
