#pragma once
// One terminal's picture: a grid of cells with colours and a bold flag, a
// cursor, a scroll region, up to 5,000 lines of scrollback, the alternate
// screen, the mouse-reporting modes, the answers owed to the program and
// the panel's selection and view offset. The parser feeds it through its
// handlers; it implements the part of the xterm control set coding-agent
// command lines use, and ignores the rest. Every character takes one cell.
//
// Bounded whatever the program writes: sizes are clamped to 1..1,000
// columns and 1..500 rows, and every count (insert, delete, erase, repeat,
// cursor moves, scrolls) is clamped to the screen before the work is done.
//
// No lock of its own: its owner holds it behind one.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/gui/terminals/term_parser.hpp"

namespace vumo::gui::terminals {

inline constexpr uint64_t kScrollbackLimit = 5000;
inline constexpr uint64_t kMaxCols = 1000;
inline constexpr uint64_t kMaxRows = 500;

struct TermColor {
  enum class Kind : uint8_t { Default = 0, Indexed = 1, Rgb = 2 };
  Kind kind = Kind::Default;
  uint8_t a = 0, b = 0, c = 0;  // Indexed: a is the index; Rgb: red, green, blue

  static TermColor indexed(uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
  static TermColor rgb(uint8_t r, uint8_t g, uint8_t bl) { return {Kind::Rgb, r, g, bl}; }
  bool operator==(const TermColor&) const = default;
};

struct Cell {
  char32_t ch = U' ';
  TermColor fg, bg;
  bool bold = false;
  bool operator==(const Cell&) const = default;
};

using Row = std::vector<Cell>;
using CellPos = std::pair<uint64_t, uint64_t>;  // (row, column)

// The characters of row[from, to), trailing whitespace removed.
std::string cells_text(const Row& row, size_t from, size_t to);

class TermScreen final : public TermSink {
 public:
  TermScreen() : TermScreen(24, 80) {}
  TermScreen(uint64_t rows, uint64_t cols);

  // Nothing happens for the current size or a 0; otherwise clamped.
  void resize(uint64_t rows, uint64_t cols);

  void handle_print(char32_t c) override;
  void handle_control(uint8_t byte) override;
  void handle_csi(const CsiParams& params, std::string_view intermediates, bool ignore, char final) override;
  void handle_esc(std::string_view intermediates, bool ignore, uint8_t final) override;
  void handle_osc(std::span<const std::string_view> params, bool bell_terminated) override;

  // Every scrollback row, then every grid row, trailing whitespace removed,
  // each followed by "\n".
  std::string terminal_text_snapshot() const;

  bool mouse_reporting() const { return mouse_1000 || mouse_1002 || mouse_1003; }

  // Screens of spectated output answer nobody: their queries queue nothing.
  bool replies_enabled = true;

  std::optional<CellPos> selection_anchor, selection_head;
  std::vector<Row> grid, alt_grid;
  std::deque<Row> scrollback;
  std::vector<std::string> pending_replies;
  uint64_t row_count = 0, col_count = 0;
  uint64_t cursor_row = 0, cursor_col = 0;  // cursor_col == col_count: a wrap is pending
  uint64_t scroll_top = 0, scroll_bottom = 0;
  CellPos alt_saved_cursor{0, 0}, saved_cursor{0, 0};
  uint64_t scrollback_limit = kScrollbackLimit;
  uint64_t scroll_offset = 0;
  TermColor fg, bg;
  bool cursor_visible = true;
  bool bold = false;
  bool alt_active = false;
  bool mouse_1000 = false, mouse_1002 = false, mouse_1003 = false, mouse_sgr = false;

 private:
  Cell blank() const { return Cell{}; }
  Row blank_row() const { return Row(col_count, Cell{}); }
  void scroll_up();
  void scroll_down();
  // `count` times: the row at remove_at goes, a blank row comes in at insert_at.
  void shift_rows(uint64_t remove_at, uint64_t insert_at, uint64_t count);
  void line_feed();
  void set_mode(uint16_t mode, bool on);
  void enter_alt();
  void leave_alt();
  void sgr(const CsiParams& params);
  void reply(std::string text);
  void cap_cursor();

  char32_t last_printed_ = 0;  // what REP repeats; 0: nothing yet
};

inline TermScreen new_screen(uint64_t rows, uint64_t cols) { return TermScreen(rows, cols); }

// A screen fed through its own parser: what a hosted or spectated terminal
// keeps behind its lock.
struct TermState {
  TermState(uint64_t rows = 24, uint64_t cols = 80) : screen(rows, cols) {}
  TermScreen screen;
  TermParser parser;
  void feed(std::string_view bytes) { parser.feed(screen, bytes); }
};

}  // namespace vumo::gui::terminals
