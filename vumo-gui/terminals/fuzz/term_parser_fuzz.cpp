// libFuzzer target: what an agent prints, through the escape-sequence parser
// into a screen. The first byte picks the screen's size, the second where the
// bytes are cut in two; the rest is the output. The screen keeps its shape
// whatever arrives, and the parser's promise to finish a sequence or a
// character cut between two reads is checked by feeding the output whole and
// in two pieces: both screens must end alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "vumo/gui/terminals/term_screen.hpp"

namespace {

using namespace vumo::gui::terminals;
using vumo::fuzz::check;

void check_shape(const TermScreen& s) {
  check(s.grid.size() == s.row_count && s.alt_grid.size() == s.row_count, "grid rows match the row count");
  for (const Row& r : s.grid) check(r.size() == s.col_count, "every grid row has the column count");
  for (const Row& r : s.alt_grid) check(r.size() == s.col_count, "every alternate row has the column count");
  check(s.cursor_row < s.row_count && s.cursor_col <= s.col_count, "the cursor stays on the screen");
  check(s.scroll_top <= s.scroll_bottom && s.scroll_bottom < s.row_count, "the scroll region lies on the screen");
  check(s.scrollback.size() <= s.scrollback_limit, "the scrollback keeps its limit");
}

bool same_picture(const TermScreen& a, const TermScreen& b) {
  return a.grid == b.grid && a.alt_grid == b.alt_grid && a.scrollback == b.scrollback && a.cursor_row == b.cursor_row &&
         a.cursor_col == b.cursor_col && a.pending_replies == b.pending_replies && a.alt_active == b.alt_active &&
         a.fg == b.fg && a.bg == b.bg && a.bold == b.bold;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo::fuzz::Input in(data, size);
  const unsigned shape = in.choice(16);
  const uint64_t rows = 1 + shape % 4 * 8, cols = 1 + shape / 4 * 30;
  const unsigned cut_at = in.choice(256);
  const std::string_view bytes = in.rest();
  const size_t cut = bytes.empty() ? 0 : cut_at % (bytes.size() + 1);

  TermState whole(rows, cols);
  whole.feed(bytes);
  check_shape(whole.screen);

  TermState pieces(rows, cols);
  pieces.feed(bytes.substr(0, cut));
  check_shape(pieces.screen);
  pieces.feed(bytes.substr(cut));
  check(same_picture(whole.screen, pieces.screen), "output cut in two paints what it paints whole",
        std::string(bytes.substr(0, 200)));
  (void)whole.screen.terminal_text_snapshot();
  return 0;
}
