// What the canvas leaves out of a frame: with the painted area given, the
// board paints exactly what it paints without it, less what lies wholly
// outside that area; and the look-ups the wires are drawn through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "canvas_test_support.hpp"
#include "vumo/gui/canvas/board_paint.hpp"
#include "vumo/gui/canvas/tiles.hpp"
#include "vumo/gui/canvas/wire_paint.hpp"

namespace vumo::gui::canvas {
namespace {

using testing::agent_row;
using ui::PaintOp;
using ui::RecordingPainter;
using ui::Vec2;

NodeRow kind_row(std::string id, uint8_t kind, int gx, int gy, int w = 1, int h = 1) {
  NodeRow r = agent_row(std::move(id), gx, gy, w, h);
  r.kind = kind;
  r.is_agent = kind == 0;
  r.is_pipe = kind == 1;
  r.is_context = kind == 2;
  return r;
}

bool same(const PaintOp& x, const PaintOp& y) {
  return x.kind == y.kind && x.a == y.a && x.b == y.b && x.colour == y.colour && x.size == y.size && x.text == y.text &&
         x.face == y.face && x.text_size == y.text_size && x.points == y.points;
}

// A generous box around what an operation can colour: texts a full em per
// character, lines and outlines their thickness around them.
Rect op_box(const PaintOp& op) {
  const auto box = [](Vec2 a, Vec2 b, float grow) {
    return Rect{{std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow},
                {std::max(a.x, b.x) + grow, std::max(a.y, b.y) + grow}};
  };
  switch (op.kind) {
    case PaintOp::Kind::Circle:
    case PaintOp::Kind::CircleFilled:
      return box(op.a, op.a, op.size + 2);
    case PaintOp::Kind::Text: {
      const float size = op.text_size > 0 ? op.text_size : 13;
      return box(op.a, {op.a.x + text_width(op.text, size) / 0.6f, op.a.y + size}, 2);
    }
    case PaintOp::Kind::Polygon:
    case PaintOp::Kind::PolygonFilled: {
      Rect r = box(op.points.front(), op.points.front(), op.size + 2);
      for (const auto& p : op.points) {
        r.min = {std::min(r.min.x, p.x - op.size - 2), std::min(r.min.y, p.y - op.size - 2)};
        r.max = {std::max(r.max.x, p.x + op.size + 2), std::max(r.max.y, p.y + op.size + 2)};
      }
      return r;
    }
    default:
      return box(op.a, op.b, op.size + 2);
  }
}

// A board spread far past the view: long names, a tall node and a wire
// between two nodes out of view that crosses it, pipes at the view's edges.
struct SpreadBoard {
  std::vector<NodeRow> rows;
  std::vector<WireRow> wires;
  SpreadBoard() {
    const uint8_t kinds[] = {0, 2, 3, 6, 9, 10, 11, 0};
    for (int i = 0; i < 400; ++i) {
      NodeRow r = kind_row("n" + std::to_string(i), kinds[i % 8], (i % 20) * 3 - 20, (i / 20) * 3 - 20);
      if (i % 7 == 0) r.name = "a rather long name that reaches well past its tile " + std::to_string(i);
      if (i % 11 == 0) r.status = 1;
      rows.push_back(r);
      if (i % 20 != 19) wires.push_back({r.id, "n" + std::to_string(i + 1), static_cast<uint8_t>(i % 3)});
      if (i % 13 == 0 && i >= 20) wires.push_back({r.id, "n" + std::to_string(i - 20), 1});
    }
    rows.push_back(kind_row("tall", 3, -3, -40, 2, 90));
    rows.push_back(kind_row("far-west", 0, -60, 4));
    rows.push_back(kind_row("far-east", 0, 60, 6));
    wires.push_back({"far-west", "far-east", 0});
    wires.push_back({"far-east", "far-west", 2});
    for (int y = -12; y < 30; ++y) rows.push_back(kind_row("p" + std::to_string(y), 1, -1, y));
    for (int x = -12; x < 40; ++x) rows.push_back(kind_row("q" + std::to_string(x), 1, x, 13));
  }
};

TEST(GuiPaintCull, TheBoardPaintsWhatItPaintedInsideTheViewAndNothingElse) {
  const SpreadBoard board;
  struct Case {
    const char* name;
    Vec2 origin;
    float cell;
  };
  const Case cases[] = {{"start", {120, 156}, 64},
                        {"panned right and down", {-900, -700}, 64},
                        {"zoomed out", {300, 300}, 9.6f},
                        {"zoomed in on an edge", {1200, 400}, 200},
                        {"nothing in view", {-90000, 0}, 64}};
  const Rect view{{0, 0}, {1280, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardPaint paint;
    paint.canvas = {{0, 36}, view.max};
    paint.nodes.map = Mapping{c.origin, c.cell};
    paint.nodes.zoom = c.cell / 64;
    paint.nodes.selected = {"n21", "n22", "p3"};
    paint.nodes.hovered = "n40";
    NodeMemory memory;
    RecordingPainter all, culled;
    paint_board(all, paint, board.rows, board.wires, {}, memory);
    paint.nodes.visible = view;
    BoardIndex kept;
    paint.index = &kept;
    paint_board(culled, paint, board.rows, board.wires, {}, memory);

    size_t j = 0, inside = 0;
    for (const auto& op : all.ops()) {
      if (j < culled.ops().size() && same(culled.ops()[j], op)) {
        ++j;
        continue;
      }
      EXPECT_FALSE(op_box(op).overlaps(view)) << "left out in view: kind " << static_cast<int>(op.kind) << " at "
                                              << op.a.x << "," << op.a.y << " " << op.text;
    }
    EXPECT_EQ(j, culled.ops().size()) << "the culled frame paints something the full one does not";
    for (const auto& op : all.ops()) inside += op_box(op).overlaps(view) ? 1 : 0;
    EXPECT_LE(culled.ops().size(), inside + all.ops().size() / 4) << "most of what is out of view is left out";
  }
}

TEST(GuiPaintCull, TheIndexFindsTheFirstRowAndWireOfEachKey) {
  std::vector<NodeRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(agent_row("id" + std::to_string(i % 700), i, 0));
  std::vector<WireRow> wires;
  for (int i = 0; i < 900; ++i) wires.push_back({"id" + std::to_string(i % 600), "id" + std::to_string(i % 7), 0});
  BoardIndex index;
  index.build(rows, wires);
  for (int i = 0; i < 700; ++i) {
    const NodeRow* r = index.row("id" + std::to_string(i));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->gx, i) << "the first of the rows with that id";
  }
  for (int i = 0; i < 600; ++i) {
    const WireRow* w = index.wire("id" + std::to_string(i), "id" + std::to_string(i % 7));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w - wires.data(), i);
  }
  EXPECT_EQ(index.row("id700"), nullptr);
  EXPECT_EQ(index.row(""), nullptr);
  EXPECT_EQ(index.wire("id1", "id2"), nullptr);
  EXPECT_EQ(index.wire("id8", "id1"), wires.data() + 8);

  // Built again over fewer entries, nothing of the last build is found.
  rows.resize(3);
  wires.clear();
  index.build(rows, wires);
  EXPECT_NE(index.row("id2"), nullptr);
  EXPECT_EQ(index.row("id3"), nullptr);
  EXPECT_EQ(index.wire("id0", "id0"), nullptr);
  BoardIndex never_built;
  EXPECT_EQ(never_built.row("id0"), nullptr);
  EXPECT_EQ(never_built.wire("id0", "id0"), nullptr);
}

}  // namespace
}  // namespace vumo::gui::canvas
