#include <gtest/gtest.h>

#include "term_test_support.hpp"
#include "vumo/gui/terminals/term_input.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::terminals {
namespace {

using ui::PaintOp;
using ui::RegionInput;
using ui::Vec2;

const TermPanelMetrics kMetrics{8, 16};

RegionInput region(float w, float h) {
  RegionInput r;
  r.min = {0, 0};
  r.max = {w, h};
  return r;
}

RegionInput wheel_at(float points, std::optional<Vec2> pointer = Vec2{1, 1}) {
  RegionInput r = region(800, 400);
  r.hovered = true;
  r.wheel = points;
  r.pointer = pointer;
  return r;
}

TEST(GuiTerminalPanel, TheViewSizesTheTerminalToItsArea) {
  struct Case {
    float w, h;
    uint64_t cols, rows;
  };
  const Case cases[] = {{100, 400, 20, 25}, {1000, 40, 125, 5}, {805, 330, 100, 20}};
  for (const Case& c : cases) {
    RecordedTerminal t;
    ui::RecordingPainter painter;
    const TermIntent intent = draw_terminal_view(painter, region(c.w, c.h), kMetrics, t.shared, TermUi{}, false);
    EXPECT_EQ(intent.cols, c.cols) << c.w;
    EXPECT_EQ(intent.rows, c.rows) << c.h;
  }
}

TEST(GuiTerminalPanel, TheWheelScrollsWholeLinesAndKeepsTheRest) {
  RecordedTerminal t(5, 20);
  for (int i = 0; i < 124; ++i) t.feed("line\r\n");
  ASSERT_EQ(t.shared.screen->lock()->scrollback.size(), 120u);
  ui::RecordingPainter painter;
  draw_terminal_view(painter, wheel_at(50), kMetrics, t.shared, TermUi{}, false);
  EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 2u);
  EXPECT_FLOAT_EQ(*t.shared.scroll_remainder->lock(), 10.0f);
  ui::RecordingPainter second;
  draw_terminal_view(second, wheel_at(10), kMetrics, t.shared, TermUi{}, false);
  EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 3u);
  const auto texts = second.of(PaintOp::Kind::Text);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().text, "\u25B2 SCROLLBACK [3/120]");
  EXPECT_EQ(texts.back().a, (Vec2{4, 2}));
  EXPECT_EQ(texts.back().colour, theme::kWarn);
  for (const auto& op : second.of(PaintOp::Kind::RectFilled)) EXPECT_NE(op.colour, theme::kCursor);
  draw_terminal_view(second, wheel_at(-20 * 50), kMetrics, t.shared, TermUi{}, false);
  EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 0u);
  draw_terminal_view(second, wheel_at(20 * 500), kMetrics, t.shared, TermUi{}, false);
  EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 120u);  // 120 + cursor row 4 + 1 - 5
  write_terminal_input(t.shared, "x");
  EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 0u);
}

TEST(GuiTerminalPanel, TheWheelGoesToAProgramThatAskedForTheMouse) {
  struct Case {
    const char* modes;
    float wheel;
    std::optional<Vec2> pointer;
    std::string sent;
  };
  std::string legacy = "\x1b[M";
  legacy += char(65 + 32);
  legacy += char(255);
  legacy += char(2 + 33);
  const Case cases[] = {
      {"\x1b[?1000h\x1b[?1006h", 20, Vec2{1, 1}, "\x1b[<64;1;1M"},
      {"\x1b[?1002h\x1b[?1006h", 20, std::nullopt, "\x1b[<64;1;1M"},
      {"\x1b[?1003h\x1b[?1006h", -40, Vec2{17, 40}, "\x1b[<65;3;3M\x1b[<65;3;3M"},
      {"\x1b[?1000h", -20, Vec2{300 * 8 + 1, 2 * 16 + 1}, legacy},
  };
  for (const Case& c : cases) {
    RecordedTerminal t;
    t.feed(c.modes);
    ui::RecordingPainter painter;
    RegionInput r = wheel_at(c.wheel, c.pointer);
    r.max = {3000, 400};
    const TermIntent intent = draw_terminal_view(painter, r, kMetrics, t.shared, TermUi{}, false);
    EXPECT_EQ(intent.to_program, c.sent) << c.modes;
    EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 0u);
    TermUi term_ui;
    MemoryClipboard clipboard;
    apply_term_intent(intent, "agent-1", t.shared, term_ui, clipboard);
    EXPECT_EQ(*t.written, c.sent);
  }
  RecordedTerminal fast;
  fast.feed("\x1b[?1000h\x1b[?1006h");
  ui::RecordingPainter painter;
  const TermIntent intent = draw_terminal_view(painter, wheel_at(30 * 20), kMetrics, fast.shared, TermUi{}, false);
  size_t reports = 0;
  for (size_t at = 0; (at = intent.to_program.find("\x1b[<", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 8u);
}

TEST(GuiTerminalPanel, ColoursAreDrawnFromTheTables) {
  struct Case {
    TermColor colour;
    bool bold;
    bool foreground;
    Rgba8 want;
  };
  const Case cases[] = {
      {TermColor::rgb(40, 0, 0), false, true, {90, 90, 90, 255}},
      {TermColor::indexed(16), false, false, {0, 0, 0, 255}},
      {TermColor::indexed(16), false, true, {90, 90, 90, 255}},
      {TermColor::indexed(1), false, true, {204, 0, 0, 255}},
      {TermColor::indexed(1), true, true, {255, 51, 51, 255}},
      {TermColor::indexed(9), true, true, {255, 51, 51, 255}},
      {TermColor::indexed(0), false, false, {16, 16, 20, 255}},
      {TermColor::indexed(0), false, true, {64, 64, 68, 255}},
      {TermColor::indexed(196), false, false, {255, 0, 0, 255}},
      {TermColor::indexed(110), false, false, {102, 153, 204, 255}},
      {TermColor::indexed(232), false, false, {8, 8, 8, 255}},
      {TermColor::indexed(255), false, false, {238, 238, 238, 255}},
      {TermColor::rgb(100, 20, 10), false, true, {100, 90, 90, 255}},  // a sum of 130 is lifted
      {TermColor::rgb(40, 0, 120), false, true, {40, 0, 120, 255}},    // 160 is not
      {TermColor{}, false, true, {204, 204, 204, 255}},
  };
  for (const Case& c : cases) {
    const Rgba8 got = c.foreground ? foreground_colour(c.colour, c.bold) : background_colour(c.colour);
    EXPECT_EQ(got, c.want) << int(c.colour.kind) << " " << int(c.colour.a);
  }
}

TEST(GuiTerminalPanel, TheGridPaintsBackgroundsGlyphsTheCursorAndTheOutline) {
  RecordedTerminal t(5, 20);
  t.feed("\x1b[41mA\x1b[0m \x1b[1;32mb");
  ui::RecordingPainter painter;
  TermUi focused;
  focused.focused = true;
  draw_terminal_view(painter, region(160, 80), kMetrics, t.shared, focused, false);
  const auto fills = painter.of(PaintOp::Kind::RectFilled);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].colour, theme::kHeader);
  EXPECT_EQ(fills[1].colour, (Rgba8{204, 0, 0, 255}));  // the red cell's background
  EXPECT_EQ(fills[1].b, (Vec2{8, 16}));
  EXPECT_EQ(fills[2].colour, theme::kCursor);
  EXPECT_EQ(fills[2].a, (Vec2{24, 0}));
  const auto texts = painter.of(PaintOp::Kind::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].text, "b");
  EXPECT_EQ(texts[1].a, (Vec2{16, 0}));
  EXPECT_EQ(texts[1].colour, (Rgba8{51, 255, 136, 255}));  // bold green is bright green
  EXPECT_EQ(texts[1].face, ui::FontFace::Mono);
  EXPECT_EQ(texts[1].text_size, kTermFontSize);
  const auto outline = painter.of(PaintOp::Kind::Rect);
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline[0].colour, theme::kAccent);
}

TEST(GuiTerminalPanel, ADragSelectsCellsAndTheCopyHasNoTrailingSpaces) {
  RecordedTerminal t(5, 20);
  t.feed("\x1b[3;1Hhello world  \r\nsecond line   ");
  RegionInput r = region(160, 80);
  r.hovered = true;
  r.drag_started = true;
  r.pointer = Vec2{5 * 8 + 3, 2 * 16 + 4};
  ui::RecordingPainter painter;
  draw_terminal_view(painter, r, kMetrics, t.shared, TermUi{}, false);
  r.drag_started = false;
  r.dragging = true;
  r.pointer = Vec2{10 * 8 + 1, 2 * 16 + 4};  // the boundary after column 9
  draw_terminal_view(painter, r, kMetrics, t.shared, TermUi{}, false);
  {
    auto s = t.shared.screen->lock();
    EXPECT_EQ(s->selection_anchor, (CellPos{2, 5}));
    EXPECT_EQ(s->selection_head, (CellPos{2, 9}));
    EXPECT_EQ(selection_text(*s), " worl");
  }
  r.pointer = Vec2{19 * 8, 3 * 16 + 4};
  draw_terminal_view(painter, r, kMetrics, t.shared, TermUi{}, false);
  r.dragging = false;
  r.clicked = true;  // released at the end of the drag: the selection stays
  r.press_moved = 40;
  TermIntent intent = draw_terminal_view(painter, r, kMetrics, t.shared, TermUi{}, true);
  EXPECT_TRUE(intent.focus);
  ASSERT_TRUE(intent.copy);
  EXPECT_EQ(*intent.copy, " world\nsecond line");
  EXPECT_FALSE(t.shared.screen->lock()->selection_anchor);  // copying clears it

  t.shared.screen->lock()->selection_anchor = CellPos{0, 0};
  t.shared.screen->lock()->selection_head = CellPos{0, 3};
  RegionInput click = region(160, 80);
  click.clicked = true;
  click.press_moved = 1;
  intent = draw_terminal_view(painter, click, kMetrics, t.shared, TermUi{}, false);
  EXPECT_TRUE(intent.focus);
  EXPECT_FALSE(t.shared.screen->lock()->selection_anchor);  // a plain click clears it
  TermUi term_ui;
  MemoryClipboard clipboard;
  apply_term_intent(intent, "agent-7", t.shared, term_ui, clipboard);
  EXPECT_TRUE(term_ui.focused);
  EXPECT_EQ(term_ui.agent, "agent-7");
  EXPECT_FALSE(clipboard.held);
}

// The operator's look: the cursor's colour and shape, and the text size
// that the cells follow.
TEST(GuiTerminalPanel, TheLookSetsTheCursorAndTheTextSize) {
  RecordedTerminal t(5, 20);
  t.feed("ab");  // the cursor at column 2
  const Rgba8 amber{255, 170, 0, 200};
  struct Case {
    CursorShape shape;
    Vec2 min, max;
  } cases[] = {
      {CursorShape::Block, {16, 0}, {24, 16}},
      {CursorShape::Bar, {16, 0}, {17, 16}},  // an eighth of 8, at least one point
      {CursorShape::Underline, {16, 14}, {24, 16}},
  };
  for (const auto& c : cases) {
    TermPanelMetrics m = kMetrics;
    m.look = TermLook{20.0f, amber, c.shape};
    ui::RecordingPainter painter;
    draw_terminal_grid(painter, *t.shared.screen->lock(), {0, 0}, m);
    const auto fills = painter.of(PaintOp::Kind::RectFilled);
    ASSERT_EQ(fills.size(), 1u) << int(c.shape);
    EXPECT_EQ(fills[0].colour, amber);
    EXPECT_EQ(fills[0].a, c.min) << int(c.shape);
    EXPECT_EQ(fills[0].b, c.max) << int(c.shape);
    for (const auto& op : painter.of(PaintOp::Kind::Text)) EXPECT_EQ(op.text_size, 20.0f) << op.text;
  }
  const std::pair<std::string_view, CursorShape> names[] = {
      {"block", CursorShape::Block}, {"bar", CursorShape::Bar}, {"Underline", CursorShape::Underline},
      {"beam", CursorShape::Block},  {"", CursorShape::Block},
  };
  for (const auto& [name, shape] : names) EXPECT_EQ(cursor_shape_named(name), shape) << name;

  ui::HeadlessFrame frame(400, 300);
  TermPanelMetrics small, large;
  frame.run({}, [&] {
    small = terminal_metrics();
    large = terminal_metrics(TermLook{26.0f});
  });
  EXPECT_EQ(large.look.font_size, 26.0f);
  EXPECT_GE(large.cell_width, 2 * small.cell_width - 1);
  EXPECT_EQ(large.row_height, 26.0f);
}

TEST(GuiTerminalPanel, InAHeadlessFrameAClickFocusesAndTheWheelScrolls) {
  ui::HeadlessFrame frame(400, 300);
  RecordedTerminal t(5, 20);
  for (int i = 0; i < 30; ++i) t.feed("row\r\n");
  TermUi term_ui;
  MemoryClipboard clipboard;
  TermPanelMetrics metrics;
  auto draw = [&] {
    ui::in_window("panel", {0, 0}, {400, 300}, [&] {
      metrics = terminal_metrics();
      const RegionInput r = ui::interact_region("##term", {10, 10}, {210, 110});
      ui::ImGuiPainter painter = ui::window_painter();
      const TermIntent intent = draw_terminal_view(painter, r, metrics, t.shared, term_ui, false);
      apply_term_intent(intent, "agent-1", t.shared, term_ui, clipboard);
      return intent;
    });
  };
  ui::InputFrame in;
  in.mouse_x = 50;
  in.mouse_y = 50;
  frame.run(in, draw);
  EXPECT_FALSE(term_ui.focused);
  in.mouse_down[0] = true;
  frame.run(in, draw);
  in.mouse_down[0] = false;
  frame.run(in, draw);
  EXPECT_TRUE(term_ui.focused);
  ASSERT_TRUE(term_ui.rect);
  EXPECT_EQ(term_ui.rect->first, (Vec2{10, 10}));
  EXPECT_GT(metrics.cell_width, 4);
  EXPECT_EQ(metrics.cell_width, std::round(metrics.cell_width));
  EXPECT_EQ(metrics.row_height, kTermFontSize);
  in.wheel = 1;  // one notch, 50 points: two lines
  frame.run(in, draw);
  EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 2u);
}

}  // namespace
}  // namespace vumo::gui::terminals
