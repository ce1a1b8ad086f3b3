// The floating windows and the side panel laid out in small, common and
// large windows (1024 x 700, 1280 x 800, 2560 x 1440): each stays inside the
// window and clear of the chrome and of the others it must not cover, and
// its texts stay inside it. Headless ImGui; geometry from what is painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "side_panel_fixture.hpp"
#include "vumo/gui/canvas/draw_helpers.hpp"
#include "vumo/gui/canvas/game_paint.hpp"
#include "vumo/gui/canvas/tiles.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/keyboard_help.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/panels/side_panel_clear.hpp"
#include "vumo/gui/panels/tray.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/placement.hpp"

namespace vumo::gui::panels {
namespace {

using ui::PaintOp;
using ui::Vec2;

struct Window {
  float w, h;
};
constexpr std::array<Window, 3> kWindows = {{{1024, 700}, {1280, 800}, {2560, 1440}}};
// The bottom chrome's height with its palette's two rows.
constexpr float kBottomChrome = kPaletteBarHeight;
constexpr float kTop = 36;

std::string name_of(Window w) { return std::to_string(int(w.w)) + "x" + std::to_string(int(w.h)); }

// Where a text painted in the headless frame ends on the right.
float right_of(const PaintOp& op) { return op.a.x + ui::text_size(op.face, op.text_size, op.text).x; }

TEST(GuiLayoutFit, TheSidePanelTakesAShareOfTheWindowBetweenItsBounds) {
  // The agent's panel: its kind's share of the window, held at 40 % of a
  // small window (its 500-point minimum would take half of it) and at its
  // minimum in a common one.
  const std::array<float, 3> agent = {409.6f, 500, 933.333f};
  for (size_t i = 0; i < kWindows.size(); ++i) {
    const Window win = kWindows[i];
    SCOPED_TRACE(name_of(win));
    EXPECT_NEAR(ui::side_panel_width(win.w, std::nullopt, 500, 700), agent[i], 0.01);
    EXPECT_LE(ui::side_panel_width(win.w, std::nullopt, 500, 700), win.w * 0.5f);
    // A dragged share holds at any window size, within half the window and
    // the kind's minimum.
    EXPECT_NEAR(ui::side_panel_width(win.w, 0.3f, 280, 320), std::max(win.w * 0.3f, 280.0f), 0.01);
    EXPECT_NEAR(ui::side_panel_width(win.w, 0.9f, 280, 320), win.w * 0.5f, 0.01);
    EXPECT_NEAR(ui::side_panel_width(win.w, 0.01f, 500, 700), std::min(500.0f, win.w * 0.4f), 0.01);
  }
}

struct Panel {
  // A backend that shows pointer shapes, as the client's does: ImGui drags
  // window edges only then.
  explicit Panel(Window w) : frame(w.w, w.h) {
    frame.show_pointer_shapes();
    board.add("a1", "alpha");
    board.add("p1", "pipe", NodeKind::Pipe);
  }
  ui::HeadlessFrame frame;
  TestBoard board;
  std::set<std::string> selection;
  NodeEdit edit;
  PromptDrafts drafts{};
  Clock::time_point now = Clock::time_point{} + std::chrono::seconds(50);

  SidePanelOutput run(const ui::InputFrame& input) {
    now += std::chrono::milliseconds(16);
    const BoardView view(board.world);
    SidePanelInput in{selection, std::nullopt, board.lookup(), view, true, now, {}, nullptr};
    return frame.run(input, [&] { return side_panel_frame(edit, drafts, in); });
  }
};

TEST(GuiLayoutFit, DraggingTheSidePanelsEdgeKeepsTheShareAcrossKinds) {
  for (const Window win : kWindows) {
    SCOPED_TRACE(name_of(win));
    Panel p(win);
    p.selection = {"a1"};
    const float opened = p.run(at(-1, -1)).width;
    // Over the left edge, press, drag 120 points left over a few frames, let go.
    const float edge = win.w - opened + 1, y = win.h / 2;
    p.run(at(edge, y));
    p.run(at(edge, y, true));
    for (int step = 1; step <= 4; ++step) p.run(at(edge - 30.0f * static_cast<float>(step), y, true));
    p.run(at(edge - 120, y, false));
    const float dragged = p.run(at(-1, -1)).width;
    EXPECT_NEAR(dragged, std::min(opened + 120, win.w * 0.5f), 2);
    p.selection = {"p1"};
    EXPECT_NEAR(p.run(at(-1, -1)).width, dragged, 0.5) << "the pipe's panel keeps the dragged share";
    // A drag far to the left stops at half the window.
    const float edge2 = win.w - dragged + 1;
    p.run(at(edge2, y));
    p.run(at(edge2, y, true));
    for (int step = 1; step <= 8; ++step) p.run(at(edge2 - 100.0f * static_cast<float>(step), y, true));
    p.run(at(10, y, false));
    EXPECT_NEAR(p.run(at(-1, -1)).width, win.w * 0.5f, 0.5);
  }
}

TEST(GuiLayoutFit, ANodeUnderTheSidePanelIsPannedClearWhenThereIsRoom) {
  struct Case {
    const char* what;
    canvas::Rect node;
    float cover_left;
    float pan;
  };
  const std::vector<Case> cases = {
      {"clear of the panel already", {{100, 200}, {228, 328}}, 600, 0},
      {"under the panel, room to its left", {{700, 200}, {828, 328}}, 600, -(828 + 24 - 600)},
      {"wider than the room left of the panel: its left edge stays in", {{60, 200}, {900, 328}}, 600, -(60 - 24)},
      {"at the board's left edge already: nothing to gain", {{10, 200}, {700, 328}}, 600, 0},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(pan_clear_of_panel(c.node, 0, c.cover_left), c.pan) << c.what;
}

TEST(GuiLayoutFit, TheMinimapSitsTopRightOfTheUncoveredBoardAndKeepsItsDrawingInside) {
  for (const Window win : kWindows) {
    SCOPED_TRACE(name_of(win));
    for (const float cover : {0.0f, ui::side_panel_width(win.w, std::nullopt, 500, 700)}) {
      const canvas::Rect open{{0, kTop}, {win.w - cover, win.h}};
      const canvas::Rect box = canvas::minimap_rect(open);
      EXPECT_FLOAT_EQ(box.max.x - box.min.x, 180);
      EXPECT_FLOAT_EQ(box.max.y - box.min.y, 120);
      EXPECT_FLOAT_EQ(box.max.x, win.w - cover - 12) << "12 points in from the panel or the window's edge";
      EXPECT_FLOAT_EQ(box.min.y, kTop + 12) << "below the top bar";
      EXPECT_LT(box.max.y, win.h - kBottomChrome) << "clear of the bottom chrome";
      // A node far off the visible area still lands inside the map, and so
      // does every stroke, the visible-area outline and the label included.
      std::vector<canvas::NodeRow> rows(2);
      rows[0].id = "a";
      rows[0].gx = rows[0].gy = 2;
      rows[0].w = rows[0].h = 2;
      rows[1].id = "far";
      rows[1].gx = 400;
      rows[1].gy = -300;
      const std::vector<canvas::WireRow> wires = {{"a", "far", 0}};
      ui::HeadlessFrame frame(win.w, win.h);
      ui::RecordingPainter p;
      frame.run({}, [&] { canvas::draw_minimap(p, open, rows, wires, {120, 156}, 64); });
      ASSERT_FALSE(p.ops().empty());
      for (const auto& op : p.ops()) {
        const bool text = op.kind == PaintOp::Kind::Text;
        const Vec2 end = text ? Vec2{right_of(op), op.a.y + op.text_size} : op.b;
        EXPECT_GE(std::min(op.a.x, end.x), box.min.x);
        EXPECT_GE(std::min(op.a.y, end.y), box.min.y);
        EXPECT_LE(std::max(op.a.x, end.x), box.max.x);
        EXPECT_LE(std::max(op.a.y, end.y), box.max.y);
      }
    }
  }
  ui::RecordingPainter none;
  canvas::draw_minimap(none, {{0, kTop}, {1280, 800}}, {}, {}, {0, 0}, 64);
  EXPECT_TRUE(none.ops().empty()) << "an empty board draws no map";
}

// The log window's view in its box for `frames` frames; the last frame's
// painting, and the lines' visible band (the scroll area's clip).
struct LogRun {
  ui::RecordingPainter painted;
  LogWindowBox box;
};
LogRun run_log_window(ui::HeadlessFrame& frame, Window win, const common::ClientLog& log, int frames) {
  LogRun out;
  out.box = engine_log_box({win.w, win.h}, kBottomChrome);
  for (int i = 0; i < frames; ++i) {
    out.painted = {};
    frame.run({}, [&] {
      ui::AreaStyle style;
      style.padding = 6;
      ui::Area area("engine-log", out.box.pos, out.box.size, style);
      engine_log_view(log, &out.painted, {}, {out.box.size.x - 12, out.box.size.y - 12});
    });
  }
  return out;
}

TEST(GuiLayoutFit, TheEngineLogFitsAboveTheBottomChromeWrapsItsLinesAndOpensAtTheNewest) {
  for (const Window win : kWindows) {
    SCOPED_TRACE(name_of(win));
    const LogWindowBox box = engine_log_box({win.w, win.h}, kBottomChrome);
    EXPECT_FLOAT_EQ(box.pos.x, 12);
    EXPECT_FLOAT_EQ(box.pos.y + box.size.y, win.h - kBottomChrome - 10);
    EXPECT_GE(box.pos.y, kTop);
    EXPECT_GE(box.size.x, 440);
    EXPECT_LE(box.pos.x + box.size.x, win.w - 12);
    EXPECT_GE(box.size.x, win.w * 0.4f - 0.5f) << "a larger window gives the lines more room";

    common::ClientLog log;
    const std::string long_line = "WARN " + std::string(60, 'x') + " " + std::string(400, 'y') + " tail";
    for (int i = 0; i < 120; ++i) common::push_client_log(log, "MSG line " + std::to_string(i));
    common::push_client_log(log, long_line);
    ui::HeadlessFrame frame(win.w, win.h);
    const LogRun shown = run_log_window(frame, win, log, 3);
    std::string joined;
    float newest_bottom = 0;
    for (const auto& op : shown.painted.of(PaintOp::Kind::Text)) {
      EXPECT_LE(right_of(op), box.pos.x + box.size.x) << op.text;
      if (op.colour == ui::Rgba8{255, 68, 68, 255}) {
        joined += op.text;
        newest_bottom = std::max(newest_bottom, op.a.y + op.text_size);
      }
    }
    EXPECT_EQ(joined, long_line) << "the long line is all there, in rows";
    EXPECT_GT(newest_bottom, box.pos.y) << "the newest line is in view when the window opens";
    EXPECT_LE(newest_bottom, box.pos.y + box.size.y + 1);
  }
}

TEST(GuiLayoutFit, WrappedLogRowsBreakAtSpacesAndCountCharactersNotBytes) {
  struct Case {
    std::string text;
    size_t columns;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"", 10, {""}},
      {"short", 10, {"short"}},
      {"one two three", 8, {"one two ", "three"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", 2, {"\u00e9\u00e9", "\u00e9\u00e9", "\u00e9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_log_line(c.text, c.columns), c.rows) << c.text;
}

TEST(GuiLayoutFit, TheKeyboardHelpShowsEveryRowWholeInsideTheWindow) {
  for (const Window win : kWindows) {
    SCOPED_TRACE(name_of(win));
    ui::HeadlessFrame frame(win.w, win.h);
    ui::RecordingPainter p;
    HelpCardLayout layout;
    frame.run({}, [&] {
      layout = keyboard_help_layout({win.w, win.h});
      ui::AreaStyle card;
      card.padding = 10;
      ui::Area area("keyboard-help", layout.pos, layout.size, card);
      keyboard_help_view(&p, layout.columns);
    });
    EXPECT_GE(layout.pos.x, 12);
    EXPECT_FLOAT_EQ(layout.pos.x + layout.size.x, win.w - 12);
    EXPECT_FLOAT_EQ(layout.pos.y, 56);
    EXPECT_LE(layout.pos.y + layout.size.y, win.h - 54) << "above the bottom chrome";
    size_t rows = 0;
    for (const auto& op : p.of(PaintOp::Kind::Text)) {
      EXPECT_LE(right_of(op), layout.pos.x + layout.size.x - 10) << op.text;
      EXPECT_LE(op.a.y + op.text_size, layout.pos.y + layout.size.y - 10) << op.text;
      if (op.colour == ui::Rgba8{153, 153, 153, 255}) ++rows;
    }
    size_t table = 0;
    for (const auto& s : help_sections()) table += s.rows.size();
    EXPECT_EQ(rows, table) << "every description is painted";
  }
}

// Everything that floats over the board at once, placed as the chrome and
// the canvas place it: the palette bar, the wave line, the minimap, the log
// window, the help card and, when `cover` is not 0, the side panel.
struct Placed {
  std::string what;
  canvas::Rect box;
};
std::vector<Placed> floating_boxes(Window win, float cover, std::string_view wave, bool& help_scrolls,
                                   bool log_expanded = true) {
  const ui::Vec2 display{win.w, win.h};
  const canvas::Rect open{{0, kTop}, {win.w - cover, win.h}};
  const canvas::Rect line = canvas::wave_banner_box(open, wave);
  const canvas::Rect map = canvas::minimap_rect(open, line);
  const LogWindowBox log = engine_log_box(display, kBottomChrome, cover, log_expanded);
  const HelpCardLayout help = keyboard_help_place(display, kBottomChrome, cover, {line, map}, log);
  help_scrolls = help.scrolls;
  std::vector<Placed> out = {
      {"palette", {{0, win.h - kBottomChrome}, {win.w - cover, win.h}}},
      {"wave line", line},
      {"minimap", map},
      {"engine log", {log.pos, {log.pos.x + log.size.x, log.pos.y + log.size.y}}},
      {"help card", {help.pos, {help.pos.x + help.size.x, help.pos.y + help.size.y}}},
  };
  if (cover > 0) out.push_back({"side panel", {{win.w - cover, kTop}, {win.w, win.h}}});
  return out;
}

bool meet(const canvas::Rect& a, const canvas::Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

TEST(GuiLayoutFit, FloatingWindowsStayApartAndLeaveTheBoardVisible) {
  const std::array<std::string, 2> waves = {
      canvas::wave_banner_text(0, 0, 0, 0, 0),
      canvas::wave_banner_text(12, 3, 4500, 1024, 123456),
  };
  for (const Window win : kWindows) {
    for (const float cover : {0.0f, ui::side_panel_width(win.w, std::nullopt, 500, 700)}) {
      for (const auto& wave : waves) {
        SCOPED_TRACE(name_of(win) + (cover > 0 ? " with the node panel, " : ", ") + wave);
        ui::HeadlessFrame frame(win.w, win.h);
        std::vector<Placed> boxes;
        bool help_scrolls = false;
        frame.run({}, [&] { boxes = floating_boxes(win, cover, wave, help_scrolls); });
        for (size_t i = 0; i < boxes.size(); ++i) {
          const canvas::Rect& b = boxes[i].box;
          EXPECT_GE(b.min.x, 0) << boxes[i].what;
          EXPECT_GE(b.min.y, kTop) << boxes[i].what;
          EXPECT_LE(b.max.x, win.w) << boxes[i].what;
          EXPECT_LE(b.max.y, win.h) << boxes[i].what;
          for (size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_FALSE(meet(b, boxes[j].box)) << boxes[i].what << " meets " << boxes[j].what;
        }
        // The help card is opened to be read: the others, always there,
        // leave most of the board the node panel leaves in view.
        const float board = (win.w - cover) * (win.h - kTop);
        float hidden = 0;
        for (const auto& p : boxes)
          if (p.what != "help card" && p.what != "side panel")
            hidden += (p.box.max.x - p.box.min.x) * (p.box.max.y - p.box.min.y);
        EXPECT_LT(hidden / board, 0.38f) << "of the board hidden";
        // The help card stays big enough to read a section or more.
        const auto help =
            std::find_if(boxes.begin(), boxes.end(), [](const Placed& p) { return p.what == "help card"; });
        EXPECT_GE(help->box.max.y - help->box.min.y, 200) << "help card height";
        // Beside the minimap if need be, a common window shows every row.
        if (win.w >= 1280 && cover == 0) {
          EXPECT_FALSE(help_scrolls);
        }
      }
    }
  }
}

// The log as it opens, folded: a strip lower than a tile of the board at
// its smallest zoom that still shows names, at the foot of the board; the
// help card then shows every row without scrolling wherever the side panel
// leaves it the width of two columns, the small window too.
TEST(GuiLayoutFit, TheFoldedLogLeavesTheBoardAndTheHelpCardItsRoom) {
  const std::array<std::string, 2> waves = {
      canvas::wave_banner_text(0, 0, 0, 0, 0),
      canvas::wave_banner_text(12, 3, 4500, 1024, 123456),
  };
  for (const Window win : kWindows) {
    for (const auto& wave : waves) {
      SCOPED_TRACE(name_of(win) + ", " + wave);
      const LogWindowBox folded = engine_log_box({win.w, win.h}, kBottomChrome, 0, false);
      const LogWindowBox open = engine_log_box({win.w, win.h}, kBottomChrome, 0, true);
      EXPECT_FLOAT_EQ(folded.size.y, kFoldedLogHeight);
      EXPECT_LT(folded.size.y, 64 * 0.75f) << "lower than a one-cell tile at three-quarter zoom";
      EXPECT_FLOAT_EQ(folded.pos.y + folded.size.y, open.pos.y + open.size.y) << "the same foot";
      EXPECT_FLOAT_EQ(folded.size.x, open.size.x);
      ui::HeadlessFrame frame(win.w, win.h);
      std::vector<Placed> boxes;
      bool help_scrolls = true;
      frame.run({}, [&] { boxes = floating_boxes(win, 0, wave, help_scrolls, false); });
      EXPECT_FALSE(help_scrolls) << "the help card scrolls beside the folded log";
      for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
          EXPECT_FALSE(meet(boxes[i].box, boxes[j].box)) << boxes[i].what << " meets " << boxes[j].what;
    }
  }
}

TEST(GuiLayoutFit, PaletteTilesHoldTheirTextsApartAndTheLegendStaysInTheBar) {
  // Sixteen tiles, as the built-in templates give; the bar as wide as the
  // window, or as the board a node panel leaves at 1024 and 1280.
  const std::array<const char*, 8> labels = {"TABLE", "AGENT", "ENDPOINT", "WEBHOOK", "LOADER", "VAULT", "LAB", "HELP"};
  const std::array<const char*, 8> keys = {"1", "2", "0", "7", "T", "I", "Y", ""};
  std::vector<PaletteEntry> entries;
  for (size_t i = 0; i < 2 * labels.size(); ++i) {
    const size_t n = i % labels.size();
    entries.push_back({i + 1 < 2 * labels.size() ? PaletteKind::Template : PaletteKind::Help, labels[n], "\u2699",
                       keys[n], theme::kTextWhite});
  }
  for (const float bar : {1024.0f, 780.0f, 614.0f}) {
    SCOPED_TRACE("a bar " + std::to_string(int(bar)) + " wide");
    constexpr float kBarTop = 700 - kPaletteBarHeight;
    ui::HeadlessFrame frame(1024, 700);
    ui::RecordingPainter p;
    std::optional<size_t> selected;
    bool capture = false;
    frame.run({}, [&] {
      ui::AreaStyle style;
      style.padding = 6;
      ui::Area area("palette-bar", {0, kBarTop}, {bar, kPaletteBarHeight}, style);
      (void)construction_tray(entries, {selected, capture}, &p);
    });
    const auto tiles = p.of(PaintOp::Kind::RectFilled);
    ASSERT_EQ(tiles.size(), entries.size());
    std::vector<std::vector<canvas::Rect>> inside(tiles.size());
    for (const auto& op : p.of(PaintOp::Kind::Text)) {
      const canvas::Rect text{op.a, {right_of(op), op.a.y + op.text_size}};
      EXPECT_GE(op.text_size, theme::kMinTextPoints) << op.text;
      EXPECT_GE(text.min.y, kBarTop) << op.text << " inside the bar";
      EXPECT_LE(text.max.y, 700) << op.text << " inside the bar";
      EXPECT_LE(text.max.x, bar) << op.text << " inside the bar";
      for (size_t t = 0; t < tiles.size(); ++t)
        if (meet(text, {tiles[t].a, tiles[t].b})) {
          EXPECT_TRUE(text.min.x >= tiles[t].a.x && text.max.x <= tiles[t].b.x && text.min.y >= tiles[t].a.y &&
                      text.max.y <= tiles[t].b.y)
              << op.text << " runs out of its tile";
          for (const auto& other : inside[t]) EXPECT_FALSE(meet(text, other)) << op.text << " lies over another text";
          inside[t].push_back(text);
        }
    }
    for (size_t t = 0; t < tiles.size(); ++t)
      EXPECT_EQ(inside[t].size(), keys[t % keys.size()][0] != '\0' ? 3u : 2u) << "glyph, label and key of " << t;
    const auto strokes = p.of(PaintOp::Kind::Line);
    ASSERT_EQ(strokes.size(), 3u) << "the wire legend";
    for (const auto& line : strokes) EXPECT_LE(line.b.x, bar);
  }
}

TEST(GuiLayoutFit, AOneCellTilesNameNeverRunsUnderItsIcon) {
  struct Box {
    Vec2 min, max;
  };
  const auto meet = [](const Box& a, const Box& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
  };
  ui::HeadlessFrame frame;
  for (const float cell : {32.0f, 64.0f, 128.0f}) {
    for (const std::string name : {"WEBHOOK 6", "VAULT_10", "db", "A_RATHER_LONG_NODE_NAME_42"}) {
      SCOPED_TRACE(name + " at cell " + std::to_string(int(cell)));
      const canvas::TileBox b = canvas::tile_box({3, 4, 1, 1}, {0, 0}, cell);
      const canvas::TileLabels labels = canvas::plain_tile_labels(b, name, "\u25b6");
      const Box text{
          labels.name,
          {labels.name.x + canvas::text_width(labels.name_text, labels.name_size), labels.name.y + labels.name_size}};
      const Box icon{labels.icon, {labels.icon.x + labels.icon_size, labels.icon.y + labels.icon_size}};
      EXPECT_FALSE(meet(text, icon)) << labels.name_text;
      EXPECT_GE(text.min.x, b.x0);
      EXPECT_LE(text.max.x, b.x1);
      EXPECT_GE(text.min.y, b.y0);
      EXPECT_LE(text.max.y, b.y1);
      EXPECT_GE(icon.min.x, b.x0);
      EXPECT_LE(icon.max.y, b.y1);
    }
  }
  // A roomy tile keeps its name centred, the icon at its left.
  const canvas::TileBox wide = canvas::tile_box({0, 0, 3, 2}, {0, 0}, 64);
  const canvas::TileLabels labels = canvas::plain_tile_labels(wide, "VAULT_10", "\u25b6");
  EXPECT_FLOAT_EQ(labels.name.x + canvas::text_width("VAULT_10", labels.name_size) / 2, wide.cx);
  EXPECT_FLOAT_EQ(labels.icon.x, wide.x0 + 12);
}

}  // namespace
}  // namespace vumo::gui::panels
