// 10 MB of random bytes through the parser into a screen, with resizes in
// between: no handler may fail, and the screen keeps its shape. Run under
// the sanitize preset it is the parser's and the screen's memory check.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vumo/gui/terminals/term_screen.hpp"

namespace vumo::gui::terminals {
namespace {

void expect_shape(const TermScreen& s) {
  ASSERT_EQ(s.grid.size(), s.row_count);
  ASSERT_EQ(s.alt_grid.size(), s.row_count);
  for (const Row& r : s.grid) ASSERT_EQ(r.size(), s.col_count);
  for (const Row& r : s.alt_grid) ASSERT_EQ(r.size(), s.col_count);
  ASSERT_LT(s.cursor_row, s.row_count);
  ASSERT_LE(s.cursor_col, s.col_count);
  ASSERT_LE(s.scroll_top, s.scroll_bottom);
  ASSERT_LT(s.scroll_bottom, s.row_count);
  ASSERT_LE(s.scrollback.size(), kScrollbackLimit);
}

// Bytes with a bias towards what starts and fills sequences, so the parser's
// states are all reached, not only ground.
std::string random_chunk(std::mt19937& rng, size_t size) {
  static const std::string_view pieces[] = {"\x1b", "\x1b[",  "\x1b]", "\x1bP",    "\x1b[?",   ";",    ":",     "1049",
                                            "\x07", "\x1b\\", "\r\n",  "\xe2\x82", "\xf0\x9f", "9999", "38;2;", "\x18"};
  std::string out;
  out.reserve(size + 8);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 9), piece(0, std::size(pieces) - 1);
  while (out.size() < size) {
    if (kind(rng) < 3) {
      out += pieces[piece(rng)];
    } else {
      out += static_cast<char>(byte(rng));
    }
  }
  return out;
}

TEST(GuiTerminalRandomBytes, TenMegabytesKeepTheScreenWhole) {
  std::mt19937 rng(20261219);
  TermState t(24, 80);
  std::uniform_int_distribution<int> dim(0, 140);
  size_t fed = 0;
  int chunk_no = 0;
  while (fed < 10 * 1024 * 1024) {
    const std::string chunk = random_chunk(rng, 64 * 1024);
    t.feed(chunk);
    fed += chunk.size();
    t.screen.pending_replies.clear();  // the reader empties them after every chunk
    expect_shape(t.screen);
    if (++chunk_no % 8 == 0) t.screen.resize(dim(rng), dim(rng));
  }
}

}  // namespace
}  // namespace vumo::gui::terminals
