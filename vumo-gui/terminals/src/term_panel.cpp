#include "vumo/gui/terminals/term_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "vumo/base/utf8.hpp"

namespace vumo::gui::terminals {
namespace {

constexpr const auto& kPalette = theme::kAnsi;

Rgba8 lift(Rgba8 c) {
  if (c.r + c.g + c.b >= 140) return c;
  const auto up = [](uint8_t v) { return v < 91 ? uint8_t{90} : v; };
  return Rgba8{up(c.r), up(c.g), up(c.b), c.a};
}

uint64_t floor_cell(float d, float size) {
  return d <= 0 || size <= 0 ? 0 : static_cast<uint64_t>(std::floor(d / size));
}
uint64_t round_cell(float d, float size) {
  return d <= 0 || size <= 0 ? 0 : static_cast<uint64_t>(std::lround(d / size));
}

// The view's row `r` of lines: scrollback then grid, as the offset shows them.
struct ViewWindow {
  uint64_t start = 0, end = 0;  // line indices
};
ViewWindow view_window(const TermScreen& s) {
  const uint64_t total = s.scrollback.size() + s.grid.size();
  const uint64_t end = total > s.scroll_offset ? total - s.scroll_offset : 0;
  const uint64_t start = end > s.row_count ? end - s.row_count : 0;
  return {start, end};
}
const Row* view_line(const TermScreen& s, uint64_t view_row) {
  if (s.scroll_offset == 0) return view_row < s.grid.size() ? &s.grid[view_row] : nullptr;
  const ViewWindow w = view_window(s);
  const uint64_t line = w.start + view_row;
  if (line >= w.end) return nullptr;
  return line < s.scrollback.size() ? &s.scrollback[line] : &s.grid[line - s.scrollback.size()];
}

std::pair<CellPos, CellPos> ordered(CellPos a, CellPos b) { return a <= b ? std::pair(a, b) : std::pair(b, a); }

void draw_row(ui::Painter& p, const Row& row, uint64_t cols, ui::Vec2 at, float cw, float rh, float font_size) {
  const size_t n = std::min<size_t>(row.size(), cols);
  for (size_t k = 0; k < n; ++k) {
    const Cell& c = row[k];
    const ui::Vec2 cell_min{at.x + k * cw, at.y};
    if (c.bg.kind != TermColor::Kind::Default) {
      p.rect_filled(cell_min, {cell_min.x + cw, cell_min.y + rh}, background_colour(c.bg));
    }
    if (c.ch != U' ') {
      std::string glyph;
      base::utf8_append(glyph, c.ch);
      p.text_styled(cell_min, foreground_colour(c.fg, c.bold), glyph, ui::FontFace::Mono, font_size);
    }
  }
}

void draw_selection(ui::Painter& p, const TermScreen& s, uint64_t rows_drawn, ui::Vec2 origin, float cw, float rh) {
  if (!s.selection_anchor || !s.selection_head) return;
  const auto [first, second] = ordered(*s.selection_anchor, *s.selection_head);
  const uint64_t last_col = s.col_count > 0 ? s.col_count - 1 : 0;
  for (uint64_t r = first.first; r <= second.first && r < rows_drawn; ++r) {
    const uint64_t from = r == first.first ? first.second : 0;
    const uint64_t to = r == second.first ? std::min(second.second, last_col) : last_col;
    if (to < from) continue;
    p.rect_filled({origin.x + from * cw, origin.y + r * rh}, {origin.x + (to + 1) * cw, origin.y + (r + 1) * rh},
                  theme::kTextSelection);
  }
}

// The cursor's cell: filled whole, or a bar down its left edge or along its
// foot, at least one point and an eighth of the cell.
void draw_cursor(ui::Painter& p, ui::Vec2 at, float cw, float rh, const TermLook& look) {
  switch (look.cursor_shape) {
    case CursorShape::Bar:
      p.rect_filled(at, {at.x + std::max(1.0f, cw / 8), at.y + rh}, look.cursor);
      return;
    case CursorShape::Underline:
      p.rect_filled({at.x, at.y + rh - std::max(1.0f, rh / 8)}, {at.x + cw, at.y + rh}, look.cursor);
      return;
    case CursorShape::Block:
      break;
  }
  p.rect_filled(at, {at.x + cw, at.y + rh}, look.cursor);
}

}  // namespace

CursorShape cursor_shape_named(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "bar") return CursorShape::Bar;
  if (lower == "underline") return CursorShape::Underline;
  return CursorShape::Block;
}

TermPanelMetrics terminal_metrics(const TermLook& look) {
  const ui::TextMetrics m = ui::text_metrics(ui::FontFace::Mono, look.font_size);
  return TermPanelMetrics{std::max(1.0f, std::round(m.glyph_width)), std::max(1.0f, m.row_height), look};
}

Rgba8 indexed_colour(uint8_t i) {
  if (i < 16) return kPalette[i];
  if (i < 232) {
    const int n = i - 16;
    return Rgba8{uint8_t(n / 36 * 51), uint8_t(n % 36 / 6 * 51), uint8_t(n % 6 * 51), 255};
  }
  const uint8_t grey = static_cast<uint8_t>(8 + 10 * (i - 232));
  return Rgba8{grey, grey, grey, 255};
}

Rgba8 background_colour(const TermColor& c) {
  switch (c.kind) {
    case TermColor::Kind::Rgb:
      return Rgba8{c.a, c.b, c.c, 255};
    case TermColor::Kind::Indexed:
      return c.a == 0 ? theme::kTerminalIndexZero : indexed_colour(c.a);
    case TermColor::Kind::Default:
      break;
  }
  return theme::kHeader;
}

Rgba8 foreground_colour(const TermColor& c, bool bold) {
  switch (c.kind) {
    case TermColor::Kind::Default:
      return lift(theme::kText);
    case TermColor::Kind::Indexed:
      return lift(indexed_colour(bold && c.a < 8 ? uint8_t(c.a + 8) : c.a));
    case TermColor::Kind::Rgb:
      return lift(Rgba8{c.a, c.b, c.c, 255});
  }
  return theme::kText;
}

void update_terminal_selection(TermScreen& s, const ui::RegionInput& region, float cw, float rh) {
  if (!region.pointer) return;
  const float dx = region.pointer->x - region.min.x, dy = region.pointer->y - region.min.y;
  if (region.drag_started) {
    const CellPos at{floor_cell(dy, rh), floor_cell(dx, cw)};
    s.selection_anchor = s.selection_head = at;
  } else if (region.dragging && s.selection_anchor) {
    const uint64_t row = floor_cell(dy, rh), c = round_cell(dx, cw);
    const CellPos a = *s.selection_anchor;
    const bool after = row > a.first || (row == a.first && c > a.second);
    s.selection_head = after ? CellPos{row, c > 0 ? c - 1 : 0} : CellPos{row, c};
  }
}

std::optional<std::string> selection_text(const TermScreen& s) {
  if (!s.selection_anchor || !s.selection_head) return std::nullopt;
  const auto [first, second] = ordered(*s.selection_anchor, *s.selection_head);
  std::string out;
  for (uint64_t r = first.first; r <= second.first; ++r) {
    const Row* line = view_line(s, r);
    if (line == nullptr) break;
    const size_t from = r == first.first ? first.second : 0;
    const size_t to = r == second.first ? second.second + 1 : line->size();
    if (r != first.first) out += '\n';
    if (from < line->size()) out += cells_text(*line, from, to);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void draw_terminal_grid(ui::Painter& p, const TermScreen& s, ui::Vec2 origin, const TermPanelMetrics& m) {
  const float cw = m.cell_width, rh = m.row_height;
  uint64_t drawn = 0;
  for (uint64_t r = 0; r < s.row_count; ++r) {
    const Row* line = view_line(s, r);
    if (line == nullptr) break;
    draw_row(p, *line, s.col_count, {origin.x, origin.y + r * rh}, cw, rh, m.look.font_size);
    ++drawn;
  }
  draw_selection(p, s, drawn, origin, cw, rh);
  if (s.scroll_offset == 0 && s.cursor_visible && s.cursor_row < s.row_count && s.cursor_col < s.col_count) {
    draw_cursor(p, {origin.x + s.cursor_col * cw, origin.y + s.cursor_row * rh}, cw, rh, m.look);
  }
}

TermIntent draw_terminal_view(ui::Painter& p, const ui::RegionInput& region, const TermPanelMetrics& m,
                              TerminalShared& shared, const TermUi& term_ui, bool copy_command) {
  TermIntent intent;
  const float w = region.max.x - region.min.x, h = region.max.y - region.min.y;
  intent.cols = std::max<uint64_t>(floor_cell(w, m.cell_width), kMinPanelCols);
  intent.rows = std::max<uint64_t>(floor_cell(h, m.row_height), kMinPanelRows);
  intent.rect = {region.min, region.max};

  {
    auto screen = shared.screen->lock();
    update_terminal_selection(*screen, region, m.cell_width, m.row_height);
    if (!term_ui.focused && copy_command) {
      if (auto text = selection_text(*screen)) {
        intent.copy = std::move(*text);
        screen->selection_anchor.reset();
        screen->selection_head.reset();
      }
    }
    if (region.clicked) {
      if (region.press_moved <= 2.0f) {
        screen->selection_anchor.reset();
        screen->selection_head.reset();
      }
      intent.focus = true;
      screen->scroll_offset = 0;
    }
  }

  if (region.hovered && region.wheel != 0) {
    int64_t lines = 0;
    {
      auto remainder = shared.scroll_remainder->lock();
      *remainder += region.wheel;
      lines = static_cast<int64_t>(*remainder / kWheelPointsPerLine);
      *remainder -= static_cast<float>(lines) * kWheelPointsPerLine;
    }
    if (lines != 0) {
      auto screen = shared.screen->lock();
      if (screen->mouse_reporting()) {
        const int button = lines >= 1 ? 64 : 65;
        uint64_t col = 0, row = 0;
        if (region.pointer) {
          col = floor_cell(region.pointer->x - region.min.x, m.cell_width);
          row = floor_cell(region.pointer->y - region.min.y, m.row_height);
        }
        const int64_t count = std::min<int64_t>(std::abs(lines), kMaxWheelReports);
        for (int64_t i = 0; i < count; ++i) {
          if (screen->mouse_sgr) {
            intent.to_program += fmt::format("\x1b[<{};{};{}M", button, col + 1, row + 1);
          } else {
            intent.to_program += "\x1b[M";
            intent.to_program += static_cast<char>(button + 32);
            intent.to_program += static_cast<char>(std::min<uint64_t>(col + 33, 255));
            intent.to_program += static_cast<char>(std::min<uint64_t>(row + 33, 255));
          }
        }
      } else if (lines >= 1) {
        const uint64_t limit_raw = screen->scrollback.size() + screen->cursor_row + 1;
        const uint64_t rows = std::max<uint64_t>(screen->row_count, 1);
        const uint64_t limit = limit_raw > rows ? limit_raw - rows : 0;
        screen->scroll_offset = std::min<uint64_t>(screen->scroll_offset + static_cast<uint64_t>(lines), limit);
      } else {
        const uint64_t back = static_cast<uint64_t>(-lines);
        screen->scroll_offset = screen->scroll_offset > back ? screen->scroll_offset - back : 0;
      }
    }
  }

  p.rect_filled(region.min, region.max, theme::kHeader, 0);
  uint64_t offset = 0, history = 0;
  {
    auto screen = shared.screen->lock();
    draw_terminal_grid(p, *screen, region.min, m);
    offset = screen->scroll_offset;
    history = screen->scrollback.size();
  }
  if (offset != 0) {
    p.text_styled({region.min.x + 4, region.min.y + 2}, theme::kWarn,
                  fmt::format("\u25B2 SCROLLBACK [{}/{}]", offset, history), ui::FontFace::Mono, kTermLabelSize);
  }
  if (term_ui.focused || intent.focus) {
    p.rect({region.min.x + 0.5f, region.min.y + 0.5f}, {region.max.x - 0.5f, region.max.y - 0.5f}, theme::kAccent, 0,
           1);
  }
  return intent;
}

void apply_term_intent(const TermIntent& intent, std::string_view agent_id, TerminalShared& shared, TermUi& term_ui,
                       Clipboard& clipboard) {
  term_ui.agent = std::string(agent_id);
  term_ui.rect = intent.rect;
  if (intent.focus) term_ui.focused = true;
  if (intent.copy) (void)clipboard.set_text(*intent.copy);
  if (!intent.to_program.empty()) {
    auto writer = shared.writer->lock();
    if (*writer) {
      (void)(*writer)->write(intent.to_program);
      (void)(*writer)->flush();
    }
  }
}

}  // namespace vumo::gui::terminals
