// The graph canvas with synthetic pointer frames and the recording painter:
// pan, zoom about the pointer, node drags, clicks and what gets painted.
#include <gtest/gtest.h>

#include <cmath>

#include "vumo/gui/canvas/graph_view.hpp"
#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::canvas {
namespace {

using Kind = ui::PaintOp::Kind;

const Rect kRect{{0, 0}, {800, 600}};  // centre (400, 300)

GraphModel two_nodes() {
  GraphModel g;
  connection::upsert_graph_node(g, {"a", "alpha", std::string("Agent")});
  connection::upsert_graph_node(g, {"b", "beta", std::string("Context")});
  connection::add_graph_edge(g, "a", "b", {"Comms", ""});
  return g;
}

// A view with a graph at fixed positions; steps do nothing while settled.
GraphViewState loaded_view(GraphPositions positions) {
  GraphViewState view;
  replace_graph(view, two_nodes(), GraphLoaded::Live);
  view.positions = std::move(positions);
  view.layout.settled = true;
  view.layout.temperature = 0.1f;
  return view;
}

// Pointer frames through the tracker, as the windowed client makes them.
struct Hand {
  GraphPointerTracker tracker;
  ui::PointerState frame;
  GraphPointer at(float x, float y, bool down, float wheel = 0) {
    frame.pos = ui::Vec2{x, y};
    frame.down[0] = down;
    frame.wheel = wheel;
    return tracker.next(kRect, frame, false);
  }
};

std::optional<std::string> run(GraphViewState& view, const GraphPointer& p) {
  ui::RecordingPainter painter;
  return draw_graph_panel(view, painter, kRect, p);
}

TEST(GuiGraphCanvas, DragOnTheBackgroundPansWithThePointer) {
  for (const float zoom : {0.5f, 1.0f, 3.0f}) {
    GraphViewState view = loaded_view({{0, {0, 0}}, {1, {100, 0}}});
    view.viewport.zoom = zoom;
    Hand hand;
    run(view, hand.at(400, 500, true));  // far from both nodes
    run(view, hand.at(440, 520, true));
    run(view, hand.at(460, 530, true));
    EXPECT_FALSE(run(view, hand.at(460, 530, false)).has_value());  // a drag is no click
    EXPECT_NEAR(view.viewport.pan.x, -60 / zoom, 1e-3);
    EXPECT_NEAR(view.viewport.pan.y, -30 / zoom, 1e-3);
    EXPECT_EQ(view.positions[0], (WorldPos{0, 0}));
    EXPECT_FALSE(view.dragging);
  }
}

TEST(GuiGraphCanvas, WheelZoomsAboutThePointerWithinItsBounds) {
  GraphViewState view = loaded_view({{0, {0, 0}}, {1, {100, 0}}});
  Hand hand;
  const ui::Vec2 at{600, 200};
  const WorldPos before = screen_to_world(view.viewport, kRect.centre(), at);
  run(view, hand.at(at.x, at.y, false, 200));
  // The board's zoom takes the same wheel by the same factor.
  Cam board;
  const float board_before = board.zoom;
  scroll_zoom(board, kRect, at, 200);
  EXPECT_NEAR(view.viewport.zoom, board.zoom / board_before, 1e-4);
  EXPECT_NEAR(view.viewport.zoom, 1.4f, 1e-4);  // four notches of 50 points, a tenth each
  const WorldPos after = screen_to_world(view.viewport, kRect.centre(), at);
  EXPECT_NEAR(after.x, before.x, 1e-3);
  EXPECT_NEAR(after.y, before.y, 1e-3);
  for (int i = 0; i < 40; ++i) run(view, hand.at(at.x, at.y, false, 500));
  EXPECT_FLOAT_EQ(view.viewport.zoom, 8.0f);
  for (int i = 0; i < 80; ++i) run(view, hand.at(at.x, at.y, false, -500));
  EXPECT_FLOAT_EQ(view.viewport.zoom, 0.1f);
  // Outside the panel the wheel is not the canvas's.
  Hand outside;
  run(view, outside.at(900, 200, false, 500));
  EXPECT_FLOAT_EQ(view.viewport.zoom, 0.1f);
}

TEST(GuiGraphCanvas, DraggingANodeMovesOnlyItAndOutlinesItWhite) {
  GraphViewState view = loaded_view({{0, {0, 0}}, {1, {100, 0}}});
  view.layout.step_scale = 0;  // the layout holds still, so only the drag moves anything
  Hand hand;
  run(view, hand.at(402, 301, true));  // on node a at the centre
  EXPECT_TRUE(view.dragging);
  EXPECT_EQ(view.dragged_node, 0u);
  run(view, hand.at(450, 350, true));
  // The canvas paints before its outcome moves the node.
  ui::RecordingPainter painter;
  draw_graph_panel(view, painter, kRect, hand.at(420, 380, true));
  EXPECT_EQ(view.positions[0], (WorldPos{20, 80}));
  EXPECT_EQ(view.positions[1], (WorldPos{100, 0}));
  EXPECT_EQ(view.viewport.pan, (WorldPos{0, 0}));
  bool white = false;
  for (const auto& op : painter.of(Kind::Circle))
    if (op.a == ui::Vec2{450, 350} && op.colour == ui::Rgba8{255, 255, 255, 255}) white = true;
  EXPECT_TRUE(white);
  EXPECT_FALSE(run(view, hand.at(420, 380, false)).has_value());
  EXPECT_FALSE(view.dragging);
}

TEST(GuiGraphCanvas, AClickReturnsTheNearestNodeWithinTheThreshold) {
  struct Case {
    float zoom;
    ui::Vec2 at;
    std::optional<std::string> id;
  } cases[] = {
      {1.0f, {500, 300}, "b"},                                    // on b
      {1.0f, {450, 300}, std::nullopt},                           // 50 points from each
      {1.0f, {409, 300}, "a"},                                    // inside a's 10 points
      {1.0f, {411, 300}, std::nullopt}, {0.1f, {405, 300}, "a"},  // the threshold never falls under 6 points
      {0.1f, {407, 300}, std::nullopt}, {4.0f, {419, 300}, "a"},  // nor grows past 20 at the default radius
      {4.0f, {421, 300}, std::nullopt},
  };
  for (const auto& c : cases) {
    GraphViewState view = loaded_view({{0, {0, 0}}, {1, {100, 0}}});
    view.viewport.zoom = c.zoom;
    if (c.zoom != 1.0f) view.positions[1] = {1000, 1000};
    Hand hand;
    run(view, hand.at(c.at.x, c.at.y, true));
    const auto clicked = run(view, hand.at(c.at.x, c.at.y, false));
    EXPECT_EQ(clicked, c.id) << c.zoom << " " << c.at.x;
  }
  // Equal distances: the lower index wins.
  GraphModel g = two_nodes();
  const GraphPositions pos{{0, {-4, 0}}, {1, {4, 0}}};
  EXPECT_EQ(hit_test_node(g, pos, {}, kRect.centre(), {400, 300}, 10), 0u);
}

TEST(GuiGraphCanvas, PaintsEdgesArrowsDotsAndLabelsByZoom) {
  GraphModel g = two_nodes();
  connection::add_graph_edge(g, "b", "b", {"Other", ""});  // a self-loop: no arrowhead
  const GraphPositions pos{{0, {0, 0}}, {1, {100, 0}}};
  GraphStyle style;
  struct Case {
    float zoom;
    float radius;
    bool labels;
  } cases[] = {{1.0f, 10, true}, {0.45f, 5, false}, {0.2f, 5, false}, {3.0f, 20, true}};
  for (const auto& c : cases) {
    GraphViewport view{{}, c.zoom};
    ui::RecordingPainter painter;
    draw_graph_canvas(painter, kRect, g, pos, view, style, false, 0, GraphPointer{});
    ASSERT_FALSE(painter.ops().empty());
    EXPECT_EQ(painter.ops()[0].kind, Kind::RectFilled);
    EXPECT_EQ(painter.ops()[0].colour, (ui::Rgba8{6, 7, 10, 255}));
    const auto lines = painter.of(Kind::Line);
    ASSERT_EQ(lines.size(), 4u);  // a->b with its two barbs, the self-loop alone
    EXPECT_EQ(lines[0].colour, common::wire_colour(0)) << "a Comms wire, coloured as on the board";
    const float tip_x = 400 + 100 * c.zoom - std::max(c.zoom * 10, 2.0f);
    EXPECT_NEAR(lines[1].a.x, tip_x, 1e-3);
    EXPECT_NEAR(lines[1].b.x, tip_x - 6, 1e-3);  // the arrowhead keeps its size
    EXPECT_NEAR(std::abs(lines[1].b.y - 300), 3, 1e-3);
    EXPECT_EQ(lines[3].colour, style.edge_color);
    const auto dots = painter.of(Kind::CircleFilled);
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_FLOAT_EQ(dots[0].size, c.radius);
    EXPECT_EQ(dots[0].colour, (ui::Rgba8{0x4A, 0x9E, 0xFF, 255}));
    EXPECT_EQ(dots[1].colour, (ui::Rgba8{0x00, 0xE5, 0x8F, 255}));
    const auto texts = painter.of(Kind::Text);
    EXPECT_EQ(texts.size(), c.labels ? 2u : 0u) << c.zoom;
    if (c.labels) {
      EXPECT_EQ(texts[0].text, "alpha");
      EXPECT_FLOAT_EQ(texts[0].a.y, 300 + c.radius + 2);
      EXPECT_EQ(texts[0].face, ui::FontFace::Mono);
    }
  }
  // A node more than 40 points outside the panel is not painted.
  GraphViewport far{{-420, 0}, 1.0f};  // a at x 820, b at 920
  ui::RecordingPainter painter;
  draw_graph_canvas(painter, kRect, g, pos, far, style, false, 0, GraphPointer{});
  EXPECT_EQ(painter.of(Kind::CircleFilled).size(), 1u);
  EXPECT_EQ(node_color_for_kind({"x", "x", std::nullopt}), (ui::Rgba8{0x66, 0x66, 0x66, 255}));
  EXPECT_EQ(node_color_for_kind({"x", "x", std::string("agent")}), (ui::Rgba8{0xAA, 0xAA, 0xAA, 255}));
}

// The engine sends the board's kind names; the sample graph the older ones.
// Wires take the board's colours, whichever view shows them.
TEST(GuiGraphCanvas, ColoursFollowTheEnginesKindNamesAndTheBoardsWires) {
  const struct {
    const char* kind;
    ui::Rgba8 want;
  } nodes[] = {
      {"Agent", {0x4A, 0x9E, 0xFF, 255}},   {"Context", {0x00, 0xE5, 0x8F, 255}}, {"Table", {0xFF, 0xB8, 0x00, 255}},
      {"Dataset", {0xFF, 0xB8, 0x00, 255}}, {"Loop", {0xCC, 0x44, 0xCC, 255}},    {"Trigger", {0xCC, 0x44, 0xCC, 255}},
      {"Vault", {0xAA, 0xAA, 0xAA, 255}},   {"table", {0xAA, 0xAA, 0xAA, 255}},
  };
  for (const auto& n : nodes) EXPECT_EQ(node_color_for_kind({"x", "x", std::string(n.kind)}), n.want) << n.kind;
  GraphStyle style;
  EXPECT_EQ(edge_color_for_kind("Comms", style), common::wire_colour(0));
  EXPECT_EQ(edge_color_for_kind("DataAccess", style), common::wire_colour(1));
  EXPECT_EQ(edge_color_for_kind("Relation", style), common::wire_colour(2));
  EXPECT_EQ(edge_color_for_kind("comms", style), style.edge_color);
}

// Neighbouring nodes keep every dot; of labels that would overlap only the
// first shows, and a held node's label shows whatever lies under it.
TEST(GuiGraphCanvas, LabelsThatWouldOverlapAreLeftOut) {
  GraphModel g;
  connection::upsert_graph_node(g, {"a", "alpha", std::string("Agent")});
  connection::upsert_graph_node(g, {"b", "beta", std::string("Agent")});
  connection::upsert_graph_node(g, {"c", "gamma", std::string("Agent")});
  const GraphPositions pos{{0, {0, 0}}, {1, {8, 4}}, {2, {200, 0}}};
  GraphStyle style;
  const auto labels_of = [&](bool dragging, uint32_t held) {
    GraphViewport view{{}, 1.0f};
    ui::RecordingPainter painter;
    draw_graph_canvas(painter, kRect, g, pos, view, style, dragging, held, GraphPointer{});
    EXPECT_EQ(painter.of(Kind::CircleFilled).size(), 3u);
    std::vector<std::string> out;
    for (const auto& t : painter.of(Kind::Text)) out.push_back(t.text);
    return out;
  };
  EXPECT_EQ(labels_of(false, 0), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(labels_of(true, 1), (std::vector<std::string>{"beta", "gamma"}));
}

}  // namespace
}  // namespace vumo::gui::canvas
