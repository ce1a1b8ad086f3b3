#include "vumo/gui/terminals/term_screen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vumo/base/utf8.hpp"

namespace vumo::gui::terminals {
namespace {

uint64_t clamp_rows(uint64_t rows) { return std::clamp<uint64_t>(rows, 1, kMaxRows); }
uint64_t clamp_cols(uint64_t cols) { return std::clamp<uint64_t>(cols, 1, kMaxCols); }
uint64_t count_of(const CsiParams& p) { return std::max<uint64_t>(p[0], 1); }

void fit_grid(std::vector<Row>& grid, uint64_t rows, uint64_t cols) {
  grid.resize(rows, Row(cols, Cell{}));
  for (auto& row : grid) row.resize(cols, Cell{});
}

}  // namespace

std::string cells_text(const Row& row, size_t from, size_t to) {
  to = std::min(to, row.size());
  while (to > from && base::is_unicode_white_space(row[to - 1].ch)) --to;
  std::string out;
  for (size_t i = from; i < to; ++i) base::utf8_append(out, row[i].ch);
  return out;
}

TermScreen::TermScreen(uint64_t rows, uint64_t cols) : row_count(clamp_rows(rows)), col_count(clamp_cols(cols)) {
  grid.assign(row_count, blank_row());
  alt_grid.assign(row_count, blank_row());
  scroll_bottom = row_count - 1;
}

void TermScreen::cap_cursor() {
  cursor_row = std::min(cursor_row, row_count - 1);
  cursor_col = std::min(cursor_col, col_count - 1);
}

void TermScreen::resize(uint64_t rows, uint64_t cols) {
  if (rows == 0 || cols == 0) return;
  rows = clamp_rows(rows);
  cols = clamp_cols(cols);
  if (rows == row_count && cols == col_count) return;
  // A region that was the whole screen stays the whole screen, so a shell
  // uses the rows a larger panel gives it.
  const bool whole = scroll_top == 0 && scroll_bottom + 1 == row_count;
  fit_grid(grid, rows, cols);
  fit_grid(alt_grid, rows, cols);
  row_count = rows;
  col_count = cols;
  scroll_bottom = whole ? rows - 1 : std::min(scroll_bottom, rows - 1);
  if (scroll_top >= scroll_bottom) scroll_top = 0;
  cap_cursor();
}

void TermScreen::scroll_up() {
  if (!alt_active && scroll_top == 0) {
    scrollback.push_back(std::move(grid[0]));
    while (scrollback.size() > scrollback_limit) scrollback.pop_front();
  }
  shift_rows(scroll_top, scroll_bottom, 1);
}

void TermScreen::scroll_down() { shift_rows(scroll_bottom, scroll_top, 1); }

void TermScreen::shift_rows(uint64_t remove_at, uint64_t insert_at, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    grid.erase(grid.begin() + static_cast<ptrdiff_t>(remove_at));
    grid.insert(grid.begin() + static_cast<ptrdiff_t>(insert_at), blank_row());
  }
}

void TermScreen::line_feed() {
  if (cursor_row == scroll_bottom) {
    scroll_up();
  } else if (cursor_row + 1 < row_count) {
    ++cursor_row;
  }
}

void TermScreen::handle_print(char32_t c) {
  if (cursor_col >= col_count) {
    cursor_col = 0;
    line_feed();
  }
  if (cursor_row < row_count && cursor_col < col_count) {
    grid[cursor_row][cursor_col] = Cell{c, fg, bg, bold};
    ++cursor_col;
  }
  last_printed_ = c;
}

void TermScreen::handle_control(uint8_t byte) {
  switch (byte) {
    case 0x08:
      if (cursor_col > 0) --cursor_col;
      break;
    case 0x09:
      cursor_col = std::min((cursor_col / 8 + 1) * 8, col_count - 1);
      break;
    case 0x0A:
      line_feed();
      break;
    case 0x0D:
      cursor_col = 0;
      break;
    default:
      break;
  }
}

void TermScreen::handle_esc(std::string_view intermediates, bool, uint8_t final) {
  if (!intermediates.empty()) return;
  switch (final) {
    case '7':
      saved_cursor = {cursor_row, cursor_col};
      break;
    case '8':
      cursor_row = saved_cursor.first;
      cursor_col = saved_cursor.second;
      cap_cursor();
      break;
    case 'M':
      if (cursor_row == scroll_top) {
        scroll_down();
      } else if (cursor_row > 0) {
        --cursor_row;
      }
      break;
    default:
      break;
  }
}

void TermScreen::reply(std::string text) {
  if (replies_enabled) pending_replies.push_back(std::move(text));
}

void TermScreen::handle_osc(std::span<const std::string_view> params, bool) {
  if (params.size() < 2 || params[1] != "?") return;
  if (params[0] == "10") {
    reply("\x1b]10;rgb:cc/cc/cc\x07");
  } else if (params[0] == "11") {
    reply("\x1b]11;rgb:06/07/0a\x07");
  }
}

void TermScreen::enter_alt() {
  if (alt_active) return;
  alt_saved_cursor = {cursor_row, cursor_col};
  std::swap(grid, alt_grid);
  for (auto& row : grid) std::fill(row.begin(), row.end(), blank());
  cursor_row = cursor_col = 0;
  alt_active = true;
}

void TermScreen::leave_alt() {
  if (!alt_active) return;
  std::swap(grid, alt_grid);
  cursor_row = alt_saved_cursor.first;
  cursor_col = alt_saved_cursor.second;
  cap_cursor();
  alt_active = false;
}

void TermScreen::set_mode(uint16_t mode, bool on) {
  switch (mode) {
    case 25:
      cursor_visible = on;
      break;
    case 1000:
      mouse_1000 = on;
      break;
    case 1002:
      mouse_1002 = on;
      break;
    case 1003:
      mouse_1003 = on;
      break;
    case 1006:
      mouse_sgr = on;
      break;
    case 1049:
      on ? enter_alt() : leave_alt();
      break;
    default:
      break;
  }
}

void TermScreen::sgr(const CsiParams& p) {
  const size_t count = std::max<size_t>(p.count, 1);  // "CSI m" resets
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = p[i];
    if (v == 0) {
      fg = bg = TermColor{};
      bold = false;
    } else if (v == 1) {
      bold = true;
    } else if (v == 22) {
      bold = false;
    } else if (v >= 30 && v <= 37) {
      fg = TermColor::indexed(static_cast<uint8_t>(v - 30));
    } else if (v >= 90 && v <= 97) {
      fg = TermColor::indexed(static_cast<uint8_t>(v - 82));
    } else if (v >= 40 && v <= 47) {
      bg = TermColor::indexed(static_cast<uint8_t>(v - 40));
    } else if (v >= 100 && v <= 107) {
      bg = TermColor::indexed(static_cast<uint8_t>(v - 92));
    } else if (v == 39) {
      fg = TermColor{};
    } else if (v == 49) {
      bg = TermColor{};
    } else if ((v == 38 || v == 48) && i + 1 < p.count) {
      TermColor& target = v == 38 ? fg : bg;
      const uint16_t form = p[i + 1];
      if (form == 2) {
        target = TermColor::rgb(static_cast<uint8_t>(p[i + 2] & 0xFF), static_cast<uint8_t>(p[i + 3] & 0xFF),
                                static_cast<uint8_t>(p[i + 4] & 0xFF));
        i += 4;
      } else if (form == 5) {
        target = TermColor::indexed(static_cast<uint8_t>(p[i + 2] & 0xFF));
        i += 2;
      } else {
        i += 1;
      }
    }
  }
}

void TermScreen::handle_csi(const CsiParams& p, std::string_view inter, bool, char final) {
  // Sequences with intermediates are other controls (CSI > 4 m sets key
  // modes, CSI ? s saves modes): only the private-mode forms below are read.
  const bool private_q = inter == "?";
  if (!inter.empty()) {
    const bool allowed = private_q && (final == 'h' || final == 'l' || final == 'c' || final == 'J' || final == 'K');
    if (!allowed) return;
  }
  const uint64_t n = count_of(p);
  Row& row = grid[std::min(cursor_row, row_count - 1)];
  const auto at = [&](uint64_t col) { return row.begin() + static_cast<ptrdiff_t>(col); };
  switch (final) {
    case '@':
      if (cursor_col < col_count) {
        const uint64_t k = std::min(n, col_count - cursor_col);
        row.insert(at(cursor_col), k, blank());
        row.resize(col_count);
      }
      break;
    case 'A':
      cursor_row -= std::min(n, cursor_row);
      break;
    case 'B':
      cursor_row = std::min(cursor_row + std::min(n, row_count), row_count - 1);
      break;
    case 'C':
      cursor_col = std::min(cursor_col + std::min(n, col_count), col_count - 1);
      break;
    case 'D':
      cursor_col -= std::min(n, cursor_col);
      break;
    case 'E':
      cursor_row = std::min(cursor_row + std::min(n, row_count), row_count - 1);
      cursor_col = 0;
      break;
    case 'F':
      cursor_row -= std::min(n, cursor_row);
      cursor_col = 0;
      break;
    case 'G':
      cursor_col = std::min<uint64_t>(n - 1, col_count - 1);
      break;
    case 'H':
    case 'f':
      cursor_row = std::min<uint64_t>(std::max<uint64_t>(p[0], 1) - 1, row_count - 1);
      cursor_col = std::min<uint64_t>(std::max<uint64_t>(p[1], 1) - 1, col_count - 1);
      break;
    case 'J':
      if (p[0] == 0) {
        if (cursor_col < col_count) std::fill(at(cursor_col), row.end(), blank());
        for (uint64_t r = cursor_row + 1; r < row_count; ++r) grid[r] = blank_row();
      } else if (p[0] == 1) {
        for (uint64_t r = 0; r < cursor_row; ++r) grid[r] = blank_row();
        std::fill(row.begin(), at(std::min(cursor_col, col_count - 1) + 1), blank());
      } else if (p[0] == 2 || p[0] == 3) {
        for (auto& r : grid) std::fill(r.begin(), r.end(), blank());
      }
      break;
    case 'K':
      if (p[0] == 0) {
        if (cursor_col < col_count) std::fill(at(cursor_col), row.end(), blank());
      } else if (p[0] == 1) {
        std::fill(row.begin(), at(std::min(cursor_col, col_count - 1) + 1), blank());
      } else if (p[0] == 2) {
        std::fill(row.begin(), row.end(), blank());
      }
      break;
    case 'L':
    case 'M':
      // Outside the region rows are not moved: doing so would shift rows
      // across the region's edge, which no terminal does.
      if (cursor_row >= scroll_top && cursor_row <= scroll_bottom) {
        const uint64_t k = std::min(n, scroll_bottom - cursor_row + 1);
        if (final == 'L') {
          shift_rows(scroll_bottom, cursor_row, k);
        } else {
          shift_rows(cursor_row, scroll_bottom, k);
        }
      }
      break;
    case 'P':
      if (cursor_col < col_count) {
        const uint64_t k = std::min(n, col_count - cursor_col);
        row.erase(at(cursor_col), at(cursor_col + k));
        row.resize(col_count, blank());
      }
      break;
    case 'S':
      for (uint64_t i = std::min(n, scroll_bottom - scroll_top + 1); i > 0; --i) scroll_up();
      break;
    case 'T':
      for (uint64_t i = std::min(n, scroll_bottom - scroll_top + 1); i > 0; --i) scroll_down();
      break;
    case 'X':
      if (cursor_col < col_count)
        std::fill(at(cursor_col), at(cursor_col + std::min(n, col_count - cursor_col)), blank());
      break;
    case 'b':
      if (last_printed_ != 0) {
        for (uint64_t i = std::min(n, row_count * col_count); i > 0; --i) handle_print(last_printed_);
      }
      break;
    case 'c':
      reply("\x1b[?62;1;2;6;7;8;9c");
      break;
    case 'd':
      cursor_row = std::min<uint64_t>(n - 1, row_count - 1);
      break;
    case 'h':
    case 'l':
      if (private_q) set_mode(p[0], final == 'h');
      break;
    case 'm':
      sgr(p);
      break;
    case 'n':
      if (p[0] == 5) {
        reply("\x1b[0n");
      } else if (p[0] == 6) {
        reply(fmt::format("\x1b[{};{}R", cursor_row + 1, cursor_col + 1));
      }
      break;
    case 'r': {
      const uint64_t top = std::max<uint64_t>(p[0], 1) - 1;
      const uint64_t bottom = p[1] != 0 ? std::min<uint64_t>(p[1] - 1u, row_count - 1) : row_count - 1;
      if (top < bottom) {
        scroll_top = top;
        scroll_bottom = bottom;
      }
      cursor_row = cursor_col = 0;
      break;
    }
    case 's':
      saved_cursor = {cursor_row, cursor_col};
      break;
    case 'u':
      cursor_row = saved_cursor.first;
      cursor_col = saved_cursor.second;
      cap_cursor();
      break;
    default:
      break;
  }
}

std::string TermScreen::terminal_text_snapshot() const {
  std::string out;
  const auto add = [&](const Row& row) {
    out += cells_text(row, 0, row.size());
    out += '\n';
  };
  for (const Row& r : scrollback) add(r);
  for (const Row& r : grid) add(r);
  return out;
}

}  // namespace vumo::gui::terminals
