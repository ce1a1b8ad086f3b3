// The canvas painters through a recording painter: wires and traces, the
// tiles, the node loop's decorations and paint order, the drawing helpers,
// the game's ray cast and overlays, presence, and the held-document view.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "canvas_test_support.hpp"
#include "vumo/gui/canvas/board_paint.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/draw_helpers.hpp"
#include "vumo/gui/canvas/frames.hpp"
#include "vumo/gui/canvas/held_doc.hpp"
#include "vumo/gui/canvas/rows.hpp"
#include "vumo/gui/canvas/shots.hpp"
#include "vumo/gui/canvas/tiles.hpp"
#include "vumo/gui/canvas/wire_paint.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::canvas {
namespace {

using testing::agent_row;
using ui::PaintOp;
using ui::RecordingPainter;
using ui::Rgba8;
using ui::Vec2;

constexpr Mapping kMap{{0, 0}, 64};

bool has_colour(const std::vector<PaintOp>& ops, Rgba8 c) {
  for (const auto& op : ops)
    if (op.colour == c) return true;
  return false;
}
bool has_text(const RecordingPainter& p, std::string_view t) {
  for (const auto& op : p.of(PaintOp::Kind::Text))
    if (op.text == t) return true;
  return false;
}

struct WireKindCase {
  uint8_t kind;
  Rgba8 colour;
};

TEST(GuiPaintWires, EachKindHasItsColourAndTheWidthFollowsTheZoom) {
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0), agent_row("b", 4, 0)};
  for (const auto& c : {WireKindCase{0, {184, 115, 51, 255}}, WireKindCase{1, {0, 229, 143, 255}},
                        WireKindCase{2, {74, 158, 255, 255}}}) {
    RecordingPainter p;
    const std::vector<WireRow> wires = {{"a", "b", c.kind}};
    paint_wires(p, rows, wires, {}, kMap, 1.0f, std::nullopt, {}, Clock::now());
    const auto lines = p.of(PaintOp::Kind::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].colour, c.colour);
    EXPECT_FLOAT_EQ(lines[0].size, 2.0f);
  }
  EXPECT_FLOAT_EQ(wire_widths(0.2f).base, 1.0f);
  EXPECT_FLOAT_EQ(wire_widths(2.0f).highlighted, 6.0f);
  EXPECT_FLOAT_EQ(wire_widths(2.0f).glow, 12.0f);
}

TEST(GuiPaintWires, ASelectedWireDrawsGlowThenTheBrighterLine) {
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0), agent_row("b", 4, 0)};
  const std::vector<WireRow> wires = {{"a", "b", 1}};
  RecordingPainter p;
  paint_wires(p, rows, wires, {}, kMap, 1.0f, WireEnds{"a", "b"}, {}, Clock::now());
  const auto lines = p.of(PaintOp::Kind::Line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].colour, (Rgba8{0, 229, 143, 60}));
  EXPECT_FLOAT_EQ(lines[0].size, 6.0f);
  EXPECT_EQ(lines[1].colour, (Rgba8{102, 255, 194, 255}));
  EXPECT_FLOAT_EQ(lines[1].size, 3.0f);
  // Both ends in the selection highlight it as well.
  RecordingPainter q;
  paint_wires(q, rows, wires, {}, kMap, 1.0f, std::nullopt, {"a", "b"}, Clock::now());
  EXPECT_EQ(q.of(PaintOp::Kind::Line).size(), 2u);
}

// The plans as the canvas makes them: looked up through an index of the rows
// and wires, with nothing limiting the view.
std::vector<WirePlan> plans_of(std::span<const NodeRow> rows, std::span<const WireRow> wires, float zoom,
                               const std::optional<WireEnds>& selected) {
  BoardIndex index;
  index.build(rows, wires);
  return plan_wires(wires, kMap, zoom, selected, {}, index, std::nullopt);
}

TEST(GuiPaintWires, APairBothWaysMergesOrRunsSideBySide) {
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0), agent_row("b", 4, 0)};
  // Same kind: one line, arrowheads at both ends, drawn by the smaller from id.
  const std::vector<WireRow> same = {{"b", "a", 0}, {"a", "b", 0}};
  auto plans = plans_of(rows, same, 1.0f, WireEnds{"b", "a"});
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].wire, 1u);
  EXPECT_TRUE(plans[0].both_ends);
  EXPECT_TRUE(plans[0].highlighted);
  RecordingPainter p;
  paint_wires(p, rows, same, {}, kMap, 1.0f, std::nullopt, {}, Clock::now());
  EXPECT_EQ(p.of(PaintOp::Kind::PolygonFilled).size(), 2u);
  // Different kinds: both drawn, each 6 × zoom to its own right.
  const std::vector<WireRow> mixed = {{"a", "b", 0}, {"b", "a", 1}};
  plans = plans_of(rows, mixed, 2.0f, std::nullopt);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_FLOAT_EQ(plans[0].a.y, 32 + 12.0f);  // a→b points right: shifted down
  EXPECT_FLOAT_EQ(plans[1].a.y, 32 - 12.0f);  // b→a points left: shifted up
  // A missing end draws nothing.
  EXPECT_TRUE(plans_of(rows, std::vector<WireRow>{{"a", "gone", 0}}, 1, std::nullopt).empty());
}

TEST(GuiPaintWires, TheArrowheadSitsAtTheTargetEdge) {
  const Rect target{{256, 0}, {320, 64}};
  const auto tri = arrowhead({32, 32}, {288, 32}, target, 64, 1.0f);
  ASSERT_TRUE(tri);
  EXPECT_FLOAT_EQ((*tri)[0].x, 256);  // half the larger side back from the centre
  EXPECT_FLOAT_EQ((*tri)[1].x, 256 - 14);
  EXPECT_NEAR(std::abs((*tri)[1].y - (*tri)[2].y), 2 * 0.72f * 14, 1e-4);
  const auto small = arrowhead({32, 32}, {288, 32}, target, 12.8f, 0.2f);
  EXPECT_FLOAT_EQ((*small)[0].x - (*small)[1].x, 8);  // never under 8 points
  EXPECT_FALSE(arrowhead({1, 1}, {1.2f, 1.2f}, target, 64, 1));
}

TEST(GuiPaintWires, ATraceDotAdvancesOverFramesAndFades) {
  const Vec2 a{0, 0}, b{100, 0};
  float last = -1;
  for (float t : {0.0f, 0.1f, 0.2f, 0.3f}) {
    const auto discs = trace_discs(a, b, t, 0, 1.0f);
    ASSERT_EQ(discs.size(), 7u);
    EXPECT_GT(discs.back().centre.x, last);
    last = discs.back().centre.x;
    EXPECT_EQ(discs.back().colour, (Rgba8{0, 255, 102, 255}));
  }
  EXPECT_FLOAT_EQ(trace_discs(a, b, 0.49f, 0, 1).back().centre.x, 100);
  EXPECT_TRUE(trace_discs(a, b, 0.7f, 0, 1).empty());
  // Through paint_wires with an injected clock: the head moves between frames.
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0), agent_row("b", 4, 0)};
  const std::vector<WireRow> wires = {{"a", "b", 0}};
  const auto arrived = Clock::time_point() + std::chrono::seconds(10);
  WireTraces traces{{WireTrace{"a", "b", 1, arrived}}};
  std::vector<float> heads;
  for (int ms : {0, 100, 200}) {
    RecordingPainter p;
    paint_wires(p, rows, wires, traces, kMap, 1, std::nullopt, {}, arrived + std::chrono::milliseconds(ms));
    const auto discs = p.of(PaintOp::Kind::CircleFilled);
    ASSERT_EQ(discs.size(), 7u);
    EXPECT_EQ(discs.back().colour, (Rgba8{255, 184, 0, 255}));
    heads.push_back(discs.back().a.x);
  }
  EXPECT_LT(heads[0], heads[1]);
  EXPECT_LT(heads[1], heads[2]);
}

TEST(GuiPaintTiles, TheAgentTileGeometryAtFullScale) {
  RecordingPainter p;
  draw_agent_tile(p, {0, 0, 2, 2}, "worker", 1, {0, 0}, 64, 0, {100, 100, 100}, TileState::Normal, {0.5, 42}, false);
  const auto fills = p.of(PaintOp::Kind::RectFilled);
  ASSERT_GE(fills.size(), 3u);
  EXPECT_EQ(fills[0].a, (Vec2{3, 3}));
  EXPECT_EQ(fills[0].b, (Vec2{125, 125}));
  EXPECT_EQ(fills[0].colour, (Rgba8{0x05, 0x1A, 0x0F, 255}));
  EXPECT_FLOAT_EQ(fills[1].b.y - fills[1].a.y, 4);
  EXPECT_EQ(fills[1].colour, (Rgba8{151, 151, 151, 255}));  // ACTIVE raises the bar
  EXPECT_EQ(fills[2].a, (Vec2{11, 15}));
  EXPECT_EQ(fills[2].b, (Vec2{19, 23}));
  EXPECT_TRUE(has_text(p, "ACTIVE"));
  EXPECT_TRUE(has_text(p, "42s"));
  EXPECT_TRUE(has_text(p, "$0.5000"));
  EXPECT_TRUE(has_text(p, "⚙"));
  // Small tiles skip the secondary texts and shorten the name.
  RecordingPainter small;
  draw_agent_tile(small, {0, 0, 2, 2}, "worker-7", 1, {0, 0}, 16, 0, {1, 2, 3}, TileState::Normal, {0.5, 42}, true);
  EXPECT_FALSE(has_text(small, "ACTIVE"));
  EXPECT_TRUE(has_text(small, "work.."));
  EXPECT_TRUE(has_text(small, "⚠"));
}

TEST(GuiPaintTiles, AnAgentWhoseStartFailedSaysSoInsteadOfItsStatus) {
  RecordingPainter p;
  AgentTileInfo info;
  info.failed_start = "claude missing";
  draw_agent_tile(p, {0, 0, 2, 2}, "worker", 0, {0, 0}, 64, 0, {100, 100, 100}, TileState::Normal, info, false);
  EXPECT_FALSE(has_text(p, "IDLE"));
  EXPECT_TRUE(has_text(p, kNotStartedWord));
  EXPECT_TRUE(has_text(p, "claude missing"));
  EXPECT_TRUE(has_text(p, "⚠"));
  // Its ground, light and word are not those of a tile at rest.
  const auto fills = p.of(PaintOp::Kind::RectFilled);
  ASSERT_GE(fills.size(), 3u);
  EXPECT_EQ(fills[0].colour, theme::kDeadTile);
  EXPECT_EQ(fills[2].colour, theme::kDanger);
  bool red_edge = false;
  for (const auto& op : p.of(PaintOp::Kind::Rect)) red_edge = red_edge || op.colour == theme::kDanger;
  EXPECT_TRUE(red_edge);
}

struct OutlineCase {
  TileState state;
  float width;
  Rgba8 agent, context, dataset, templ;
};

TEST(GuiPaintTiles, OutlinesFollowTheStateOnEveryTile) {
  const protocol::Rgb colour{80, 160, 240};
  for (const auto& c : {
           OutlineCase{TileState::Normal,
                       1,
                       {0x2A, 0x2A, 0x2A, 255},
                       {0x1A, 0x2A, 0x3A, 255},
                       {0x1A, 0x3A, 0x2A, 255},
                       {34, 44, 54, 255}},
           OutlineCase{TileState::Hovered,
                       1.5f,
                       {0x82, 0x82, 0x8A, 255},
                       {0x81, 0x8A, 0x93, 255},
                       {0x81, 0x93, 0x8A, 255},
                       {133, 139, 144, 255}},
           OutlineCase{TileState::Selected,
                       2,
                       {0xEE, 0xEE, 0xFF, 255},
                       {255, 255, 255, 255},
                       {255, 255, 255, 255},
                       {255, 255, 255, 255}},
           OutlineCase{TileState::Marked,
                       3,
                       {0x66, 0xA8, 0xFF, 255},
                       {0x66, 0xA8, 0xFF, 255},
                       {0x66, 0xA8, 0xFF, 255},
                       {0x66, 0xA8, 0xFF, 255}},
       }) {
    RecordingPainter a, x, d, t;
    draw_agent_tile(a, {0, 0, 1, 1}, "a", 0, {0, 0}, 64, 0, colour, c.state, {}, false);
    draw_context_tile(x, {0, 0, 1, 1}, "c", c.state, {0, 0}, 64);
    draw_dataset_tile(d, {0, 0, 1, 1}, "d", 0, {0, 0}, 64, c.state);
    draw_template_tile(t, {0, 0, 1, 1}, "t", colour, {0, 0}, 64, 0, "i", "TOOL", false, 0, c.state);
    const std::array<std::pair<RecordingPainter*, Rgba8>, 4> tiles = {
        {{&a, c.agent}, {&x, c.context}, {&d, c.dataset}, {&t, c.templ}}};
    for (const auto& [painter, want] : tiles) {
      const auto rects = painter->of(PaintOp::Kind::Rect);
      ASSERT_FALSE(rects.empty());
      EXPECT_EQ(rects[0].colour, want) << static_cast<int>(c.state);
    }
  }
  RecordingPainter d;
  draw_dataset_tile(d, {0, 0, 1, 1}, "d", 0, {0, 0}, 64, TileState::Selected);
  EXPECT_TRUE(has_text(d, "◆ 0"));
  EXPECT_TRUE(has_colour(d.ops(), {0x00, 0xE5, 0x8F, 12}));
}

// ui_config.toml's board colours and cell size, each where the board uses it.
TEST(GuiPaintTiles, TheSettingsColoursAndCellSizeReachTheBoard) {
  files::UiConfig cfg;
  cfg.tile_bg = {1, 2, 3};
  cfg.agent_color = {4, 5, 6};
  cfg.selection_color = {7, 8, 9};
  cfg.status_active = {10, 11, 12};
  cfg.status_waiting = {13, 14, 15};
  cfg.status_dead = {16, 17, 18};
  cfg.pipe_live_color = {19, 20, 21};
  cfg.pipe_connected_color = {22, 23, 24};
  cfg.pipe_dim_color = {25, 26, 27};
  const BoardColours colours = board_colours(cfg);
  const auto opaque = [](uint8_t r, uint8_t g, uint8_t b) { return Rgba8{r, g, b, 255}; };

  RecordingPainter waiting;  // an agent in the stock red takes the setting's colour
  draw_agent_tile(waiting, {0, 0, 2, 2}, "a", 2, {0, 0}, 64, 0, {204, 0, 0}, TileState::Selected, {}, false, colours);
  EXPECT_TRUE(has_colour(waiting.ops(), opaque(4, 5, 6)));
  EXPECT_TRUE(has_colour(waiting.ops(), opaque(13, 14, 15)));
  EXPECT_TRUE(has_colour(waiting.of(PaintOp::Kind::Rect), opaque(7, 8, 9)));
  RecordingPainter own;  // a colour of its own stays
  draw_agent_tile(own, {0, 0, 2, 2}, "a", 0, {0, 0}, 64, 0, {90, 91, 92}, TileState::Normal, {}, false, colours);
  EXPECT_FALSE(has_colour(own.ops(), opaque(4, 5, 6)));
  EXPECT_TRUE(has_colour(own.ops(), opaque(90, 91, 92)));
  EXPECT_EQ(own.of(PaintOp::Kind::RectFilled).front().colour, opaque(1, 2, 3));  // an idle agent's body
  for (const auto& [status, light] :
       std::vector<std::pair<uint8_t, Rgba8>>{{1, opaque(10, 11, 12)}, {3, opaque(16, 17, 18)}}) {
    RecordingPainter p;
    draw_agent_tile(p, {0, 0, 2, 2}, "a", status, {0, 0}, 64, 0, {90, 91, 92}, TileState::Normal, {}, false, colours);
    EXPECT_TRUE(has_colour(p.ops(), light)) << int(status);
  }
  RecordingPainter context;
  draw_context_tile(context, {0, 0, 2, 2}, "notes", TileState::Normal, {0, 0}, 64, colours);
  EXPECT_EQ(context.of(PaintOp::Kind::RectFilled).front().colour, opaque(1, 2, 3));

  RecordingPainter pipes;  // one alone, two joined, the selected one outlined
  draw_pipe_network(pipes, std::vector<PipeCell>{{0, 0, 0}, {5, 5, 2}, {6, 5, 0}}, {}, {0, 0}, 64, colours);
  EXPECT_TRUE(has_colour(pipes.of(PaintOp::Kind::CircleFilled), opaque(25, 26, 27)));
  EXPECT_TRUE(has_colour(pipes.of(PaintOp::Kind::Line), opaque(22, 23, 24)));
  EXPECT_TRUE(has_colour(pipes.of(PaintOp::Kind::Rect), opaque(7, 8, 9)));
  EXPECT_EQ(pulse_colour(1, colours), opaque(19, 20, 21));  // data moving along
  EXPECT_EQ(pulse_colour(0, colours), pulse_colour(0));

  const std::pair<float, float> sizes[] = {{64, 64}, {96, 96},  {8, 8},     {512, 512},          {7.9f, 64},
                                           {0, 64},  {-96, 64}, {1000, 64}, {std::nanf(""), 64}, {INFINITY, 64}};
  for (const auto& [size, points] : sizes) {
    cfg.cell_size = size;
    EXPECT_EQ(board_cell_points(cfg), points) << size;
  }
  EXPECT_EQ(Mapping::of({{0, 36}, {1280, 800}}, Cam{10, 20, 0.5f}, 96).cell, 48.0f);
}

TEST(GuiPaintTiles, CostElapsedAndTextSizes) {
  EXPECT_EQ(format_cost(0.5), "$0.5000");
  EXPECT_EQ(format_cost(12.3456), "$12.35");
  EXPECT_EQ(format_cost(2'000'000), "$--");
  EXPECT_EQ(format_cost(-1), "$--");
  EXPECT_EQ(format_cost(std::nan("")), "$--");
  EXPECT_EQ(format_elapsed(59), "59s");
  EXPECT_EQ(format_elapsed(60), "1m 0s");
  EXPECT_EQ(format_elapsed(3599), "59m 59s");
  EXPECT_EQ(format_elapsed(3600), "1h 0m");
  EXPECT_EQ(format_elapsed(3725), "1h 2m");
  EXPECT_FLOAT_EQ(tile_text_size(12, 5, 1), 12);
  EXPECT_FLOAT_EQ(tile_text_size(7, 5, 0.1f), 6);
  EXPECT_EQ(tile_name("🚀🧪abcdef", 0.2f), "🚀🧪ab..");
  EXPECT_EQ(tile_name("abcdef", 0.2f), "abcdef");
}

NodeRow kind_row(std::string id, uint8_t kind, int gx, int gy) {
  NodeRow r = agent_row(std::move(id), gx, gy);
  r.kind = kind;
  r.is_agent = kind == 0;
  r.is_pipe = kind == 1;
  r.is_context = kind == 2;
  return r;
}

TEST(GuiPaintNodes, PaintOrderOnAFixtureBoard) {
  std::vector<NodeRow> rows = {kind_row("p", 1, 0, 5), kind_row("a", 0, 0, 0), kind_row("b", 0, 4, 0)};
  NodeRow ghost = agent_row("g", 8, 0);
  ghost.ghost = true;
  rows.push_back(ghost);
  const std::vector<WireRow> wires = {{"a", "b", 0}};
  BoardPaint board;
  board.canvas = {{0, 0}, {640, 480}};
  board.nodes.map = kMap;
  board.marquee = std::array<std::array<float, 2>, 2>{{{1, 1}, {3, 3}}};
  NodeMemory memory;
  RecordingPainter p;
  paint_board(p, board, rows, wires, {}, memory);
  const auto index = [&](auto pred) {
    for (size_t i = 0; i < p.ops().size(); ++i)
      if (pred(p.ops()[i])) return static_cast<long>(i);
    return -1L;
  };
  const long grid = index([](const PaintOp& o) { return o.colour == Rgba8{180, 0, 0, 40}; });
  const long pipe = index([](const PaintOp& o) { return o.colour == Rgba8{68, 51, 0, 255}; });
  const long wire = index([](const PaintOp& o) { return o.colour == Rgba8{184, 115, 51, 255}; });
  const long node = index([](const PaintOp& o) { return o.colour == Rgba8{0x0C, 0x0D, 0x12, 255}; });
  const long ghost_op = index([](const PaintOp& o) { return o.colour == Rgba8{0, 204, 102, 25}; });
  const long marquee = index([](const PaintOp& o) { return o.colour == Rgba8{184, 115, 51, 24}; });
  EXPECT_EQ(grid, 0);
  EXPECT_LT(grid, pipe);
  EXPECT_LT(pipe, wire);
  EXPECT_LT(wire, node);
  EXPECT_LT(node, ghost_op);
  EXPECT_LT(ghost_op, marquee);
}

std::array<int32_t, 4> cells_of(const GhostBox& box) { return {box.gx, box.gy, box.w, box.h}; }

protocol::SwarmAgent swarm_agent(std::string id, int32_t gx, int32_t side) {
  protocol::SwarmAgent a;
  a.id = id;
  a.name = id;
  a.gx = gx;
  a.width = a.height = side;
  return a;
}

TEST(GuiPaintNodes, ThePlacementGhostFollowsThePointerCell) {
  UiState ui;
  std::vector<PaletteItem> palette(2);
  palette[1].id = "tpl";
  palette[1].name = "Tool";
  palette[1].icon = "T";
  palette[1].color = {1, 2, 3};
  palette[1].w = 2;
  palette[1].h = 3;
  NodeRow taken = agent_row("taken", 5, 7, 2, 2);
  NodeRow sent = agent_row("sent", 0, 0);
  sent.ghost = true;  // a placement in flight blocks nothing
  const std::vector<NodeRow> rows = {taken, sent};
  EXPECT_FALSE(placement_preview(ui, palette, rows, std::array<int32_t, 2>{4, 5}));  // not placing
  ui.slot = {true, 1};
  EXPECT_FALSE(placement_preview(ui, palette, rows, std::nullopt));
  struct Case {
    std::array<int32_t, 2> cell;
    bool blocked;
  };
  for (const Case& c : {Case{{0, 0}, false}, Case{{4, 5}, true}, Case{{3, 4}, false}, Case{{6, 8}, true}}) {
    auto ghost = placement_preview(ui, palette, rows, c.cell);
    ASSERT_TRUE(ghost);
    ASSERT_EQ(ghost->boxes.size(), 1u);
    const GhostBox& box = ghost->boxes[0];
    const std::array<int32_t, 4> want{c.cell[0], c.cell[1], 2, 3};
    EXPECT_EQ(cells_of(box), want);
    EXPECT_EQ(box.blocked, c.blocked) << c.cell[0] << "," << c.cell[1];
    ASSERT_TRUE(ghost->label);
    EXPECT_EQ(ghost->label->text, "Tool");
    EXPECT_EQ(ghost->label->colour, (Rgba8{1, 2, 3, 255}));
  }
  ui.slot = {true, 7};
  EXPECT_FALSE(placement_preview(ui, palette, rows, std::array<int32_t, 2>{4, 5}));
  ui.materialize = Materialize{"m", "mat", 3, 1};
  EXPECT_EQ(placement_preview(ui, palette, rows, std::array<int32_t, 2>{0, 0})->boxes.at(0).w, 3);
  EXPECT_TRUE(placement_preview(ui, palette, rows, std::array<int32_t, 2>{4, 7})->boxes.at(0).blocked);
}

TEST(GuiPaintNodes, ThePendingStampShowsWhereTheEngineWouldFitIt) {
  protocol::SwarmFile file;
  file.agents.push_back(swarm_agent("x", 0, 2));
  file.agents.push_back(swarm_agent("y", 3, 1));
  file.wires.push_back({"x", "y", std::nullopt});
  UiState ui;
  ui.pending_stamp = file;
  const std::vector<NodeRow> empty;
  auto free = placement_preview(ui, {}, empty, std::array<int32_t, 2>{10, 10});
  ASSERT_TRUE(free);
  ASSERT_EQ(free->boxes.size(), 2u);
  const std::array<int32_t, 4> second{13, 10, 1, 1};
  EXPECT_EQ(cells_of(free->boxes[1]), second);
  EXPECT_FALSE(free->boxes[0].blocked);
  EXPECT_EQ(free->label->text, "\u29C9 2 node(s) \u00B7 1 wire(s)  \u2014 click/Enter to stamp, Esc to cancel");
  EXPECT_EQ(free->label->colour, (Rgba8{207, 228, 255, 255}));

  // A node where the stamp would land moves it, and the label says where to.
  const std::vector<NodeRow> rows = {agent_row("in-the-way", 10, 10)};
  auto moved = placement_preview(ui, {}, rows, std::array<int32_t, 2>{10, 10});
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->boxes.size(), 2u);
  for (const auto& box : moved->boxes)
    EXPECT_FALSE(box.gx <= 10 && 10 < box.gx + box.w && box.gy <= 10 && 10 < box.gy + box.h);
  EXPECT_NE(moved->label->text.find("\u00B7 moved to free space ("), std::string::npos) << moved->label->text;

  // Painted: the boxes in the ghost green, the glyph in each, the label at
  // the pointer + (16, -16) by its left-bottom corner.
  BoardPaint board;
  board.canvas = {{0, 0}, {1280, 800}};
  board.nodes.map = kMap;
  board.ghost = free;
  board.pointer = Vec2{700, 700};
  NodeMemory memory;
  RecordingPainter p;
  paint_board(p, board, empty, {}, {}, memory);
  EXPECT_EQ(p.of(PaintOp::Kind::RectFilled).size(), 2u);
  EXPECT_TRUE(has_colour(p.ops(), Rgba8{0, 204, 102, 80}));
  bool label = false;
  for (const auto& op : p.of(PaintOp::Kind::Text))
    if (op.text == free->label->text) label = op.a.x == 716 && op.a.y == 700 - 16 - 13;
  EXPECT_TRUE(label);

  // No room at all: one red line and no boxes.
  protocol::SwarmFile bad;
  bad.agents.push_back(swarm_agent("z", 0, 1));
  bad.agents.push_back(swarm_agent("z", 2, 1));  // the same id twice: a file the engine refuses
  ui.pending_stamp = bad;
  auto none = placement_preview(ui, {}, empty, std::array<int32_t, 2>{0, 0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->boxes.empty());
  EXPECT_EQ(none->label->text, "\u29C9 no free space for this swarm \u2014 Esc to cancel");
  EXPECT_EQ(none->label->colour, (Rgba8{255, 138, 138, 255}));
}

TEST(GuiPaintNodes, ABlockedToolGhostPaintsRed) {
  BoardPaint board;
  board.canvas = {{0, 0}, {1280, 800}};
  board.nodes.map = kMap;
  board.ghost = PlacementGhost{{GhostBox{1, 1, 2, 2, "T", {9, 9, 9}, true}}, std::nullopt};
  NodeMemory memory;
  RecordingPainter p;
  paint_board(p, board, {}, {}, {}, memory);
  EXPECT_TRUE(has_colour(p.ops(), Rgba8{255, 0, 0, 25}));
  EXPECT_TRUE(has_colour(p.ops(), Rgba8{255, 0, 0, 80}));
  EXPECT_FALSE(has_colour(p.ops(), Rgba8{0, 204, 102, 25}));
  EXPECT_TRUE(has_colour(p.ops(), Rgba8{9, 9, 9, 120}));  // the icon at alpha 120
}

TEST(GuiPaintNodes, HostileNamesAndLabelsPaintThroughImGui) {
  std::vector<NodeRow> rows = {agent_row("a", 0, 0), kind_row("t", 9, 2, 0), kind_row("c", 2, 4, 0)};
  rows[0].name = "🚀 launch 🧪";
  rows[1].name = std::string("bad \xff\xfe utf-8 \xf0\x9f");
  rows[2].name = "\xf4\x8f\xbf\xbf above the plane 𝄞";
  BoardPaint board;
  board.canvas = {{0, 0}, {1280, 800}};
  board.nodes.map = kMap;
  board.cursors.push_back({{{1, 2, 3, 255}, {}, std::nullopt, std::nullopt}, "\xc3 op \xf0\x9f\x98", 3, 3});
  board.avatars.push_back({{{1, 2, 3, 255}, {}, false, 0.5f, std::nullopt}, "𝄞\xff", 5, 5});
  board.banner = "WAVE 1";
  NodeMemory memory;
  ui::FontBankOptions no_emoji;
  no_emoji.emoji_font = std::nullopt;
  ui::HeadlessFrame frame(1280, 800, no_emoji);
  for (int i = 0; i < 2; ++i)
    frame.run({}, [&] {
      auto im = ui::background_painter();
      paint_board(im, board, rows, {}, {}, memory);
    });
  // What reaches ImGui: replacement characters instead of the bad bytes.
  EXPECT_NE(ui::ui_text(rows[1].name).find("\xef\xbf\xbd"), std::string::npos);
  EXPECT_EQ(ui::ui_text(rows[1].name).find("\xff"), std::string::npos);
}

TEST(GuiPaintNodes, DecorationsAppearWithTheirComponents) {
  NodeRow belt = kind_row("belt", 12, 0, 0);
  belt.orientation = 0;
  belt.record_count = 1;
  NodeRow loop = kind_row("loop", 4, 2, 0);
  loop.record_count = 2;
  NodeRow trig = kind_row("t", 3, 4, 0);
  trig.trigger = std::pair<uint64_t, uint64_t>{1000, 1000};
  std::vector<NodeRow> rows = {belt, loop, trig};
  NodePaintFrame f;
  f.map = kMap;
  f.epoch_ms = 5000;  // the fire time has passed: the whole border
  NodeMemory memory;
  RecordingPainter p;
  paint_nodes(p, rows, f, memory);
  EXPECT_TRUE(has_colour(p.ops(), {255, 215, 94, 255}));  // belt arrow
  EXPECT_TRUE(has_colour(p.ops(), {201, 151, 91, 255}));  // parcel
  EXPECT_TRUE(has_text(p, "!"));                          // loop alert
  size_t border = 0;
  for (const auto& op : p.of(PaintOp::Kind::Line)) border += op.colour == Rgba8{255, 221, 51, 255};
  EXPECT_EQ(border, 4u);
  const auto arrow = belt_arrow(Rect{{0, 0}, {64, 64}}, 0, 64);
  EXPECT_NEAR(arrow[0].y, 0.04f * 64, 1e-4);
  EXPECT_NEAR(arrow[1].y, 0.28f * 64, 1e-4);
}

TEST(GuiPaintNodes, APausedLoopSaysSoAndCountsNothingDown) {
  NodeRow running = kind_row("run", 4, 0, 0), paused = kind_row("held", 4, 2, 0);
  running.trigger = paused.trigger = std::pair<uint64_t, uint64_t>{10'000, 5'000};
  paused.paused = true;
  NodePaintFrame f;
  f.map = kMap;
  f.epoch_ms = 7'500;  // half way
  const auto paint = [&](const NodeRow& row, std::optional<int64_t>* next) {
    NodeMemory memory;
    RecordingPainter p;
    *next = paint_nodes(p, std::vector<NodeRow>{row}, f, memory);
    return p;
  };
  std::optional<int64_t> next;
  const RecordingPainter a = paint(running, &next);
  EXPECT_TRUE(next);
  EXPECT_FALSE(has_text(a, kPausedWord));
  EXPECT_TRUE(has_colour(a.ops(), theme::kYellow)) << "the countdown border";
  const RecordingPainter b = paint(paused, &next);
  EXPECT_FALSE(next) << "a paused loop asks for no redraw";
  EXPECT_TRUE(has_text(b, kPausedWord));
  EXPECT_TRUE(has_colour(b.ops(), theme::kPausedFill));
  EXPECT_FALSE(has_colour(b.ops(), theme::kYellow));
}

TEST(GuiPaintNodes, LabAndGraphFlashesFollowTheirMemories) {
  NodeMemory m;
  EXPECT_FLOAT_EQ(graph_flash(m, "g", 3, 100), 0);  // first sight never flashes
  EXPECT_GT(graph_flash(m, "g", 4, 101), 0);
  EXPECT_FLOAT_EQ(graph_flash(m, "g", 4, 102.7), 0);
  EXPECT_GT(lab_phase(m, "lab", 3, 0), 1000);
  EXPECT_DOUBLE_EQ(lab_phase(m, "lab", 4, 50), 0);      // bit 2 newly set
  EXPECT_DOUBLE_EQ(lab_phase(m, "lab", 5, 50.5), 0.5);  // 4 → 5 starts nothing
  // A lab with verdict approve just flipped shows bolts; with none, the flash frame.
  NodeRow lab = kind_row("L", 15, 0, 0);
  NodePaintFrame f;
  f.map = kMap;
  for (uint8_t verdict : {uint8_t{1}, uint8_t{2}}) {
    NodeMemory mem;
    lab.verdict = verdict;
    lab.record_count = 3;
    RecordingPainter first;
    paint_nodes(first, std::vector<NodeRow>{lab}, f, mem);
    lab.record_count = 4;
    f.now = 1;
    RecordingPainter p;
    paint_nodes(p, std::vector<NodeRow>{lab}, f, mem);
    f.now = 0;
    const bool bolts = has_colour(p.ops(), {255, 247, 176, 255});
    const bool flash = has_colour(p.ops(), {255, 233, 138, 255});
    EXPECT_EQ(bolts, verdict == 1);
    EXPECT_EQ(flash, verdict == 2);
  }
}

TEST(GuiPaintNodes, ItemsStackUnderTheSmallestIdWithACount) {
  std::vector<NodeRow> rows = {kind_row("i3", 16, 1, 1), kind_row("i1", 16, 1, 1), kind_row("i2", 16, 1, 1)};
  NodePaintFrame f;
  f.map = kMap;
  NodeMemory m;
  RecordingPainter p;
  paint_nodes(p, rows, f, m);
  EXPECT_TRUE(has_text(p, "×3"));
  size_t parcels = 0;
  for (const auto& op : p.of(PaintOp::Kind::RectFilled)) parcels += op.colour == Rgba8{201, 151, 91, 255};
  EXPECT_EQ(parcels, 1u);
}

TEST(GuiPaintNodes, PerimeterProgressWalksClockwise) {
  const Rect r{{0, 0}, {10, 10}};
  EXPECT_TRUE(perimeter_progress(r, 0).empty());
  auto half = perimeter_progress(r, 0.5f);
  ASSERT_EQ(half.size(), 2u);
  EXPECT_EQ(half[1][1], (Vec2{10, 10}));
  auto part = perimeter_progress(r, 0.125f);
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0][1], (Vec2{5, 0}));
  EXPECT_FLOAT_EQ(trigger_progress(10'000, 4'000, 8'000), 0.5f);
  EXPECT_FLOAT_EQ(trigger_progress(10'000, 4'000, 20'000), 1.0f);
}

TEST(GuiPaintNodes, TheCountdownBorderChangesOnlyAtThePixelItAskedFor) {
  // A 64-pixel tile is 256 pixels round; 5 s from empty to whole.
  constexpr uint64_t kNext = 10'000, kInterval = 5'000;
  constexpr float kRound = 256;
  struct Case {
    const char* what;
    int64_t epoch_ms;
    float fraction;
    std::optional<int64_t> next_step;
  };
  const std::vector<Case> cases = {
      {"the interval starts: the first pixel at 5000 + 5000/256 ms", 5'000, 0, 5'020},
      {"before the interval starts", 2'000, 0, 5'020},
      {"half way: 128 pixels, the 129th next", 7'500, 0.5f, 7'520},
      {"the fire time: whole, nothing more to come", 10'000, 1, std::nullopt},
      {"past it", 12'000, 1, std::nullopt},
      {"no clock", -1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto b = trigger_border(kNext, kInterval, c.epoch_ms, kRound);
    EXPECT_FLOAT_EQ(b.fraction, c.fraction) << c.what;
    EXPECT_EQ(b.next_step_ms, c.next_step) << c.what;
  }
  // Millisecond by millisecond, the border changes at the asked time and at
  // no other, and grows by one pixel each time.
  auto last = trigger_border(kNext, kInterval, 4'999, kRound);
  int steps = 0;
  for (int64_t t = 5'000; t <= 10'000; ++t) {
    const auto now = trigger_border(kNext, kInterval, t, kRound);
    const bool asked = last.next_step_ms && *last.next_step_ms == t;
    EXPECT_EQ(now.fraction != last.fraction, asked) << "at " << t << " ms";
    if (now.fraction != last.fraction) {
      EXPECT_NEAR((now.fraction - last.fraction) * kRound, 1, 1e-3) << "at " << t << " ms";
      ++steps;
    }
    last = now;
  }
  EXPECT_EQ(steps, 256);
  // The board's nodes: the earliest next step of those painted, the same
  // picture until then, and none without a countdown.
  NodeRow slow = kind_row("slow", 3, 0, 0), fast = kind_row("fast", 3, 2, 0);
  slow.trigger = std::pair<uint64_t, uint64_t>{kNext, 60'000};
  fast.trigger = std::pair<uint64_t, uint64_t>{kNext, kInterval};
  NodePaintFrame f;
  f.map = kMap;
  const auto borders = [&](int64_t at, std::optional<int64_t>* next = nullptr) {
    f.epoch_ms = at;
    NodeMemory memory;
    RecordingPainter p;
    const auto asked = paint_nodes(p, std::vector<NodeRow>{slow, fast}, f, memory);
    if (next != nullptr) *next = asked;
    std::vector<std::array<float, 4>> lines;
    for (const auto& op : p.of(PaintOp::Kind::Line)) lines.push_back({op.a.x, op.a.y, op.b.x, op.b.y});
    return lines;
  };
  std::optional<int64_t> next;
  const auto first = borders(7'500, &next);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, std::min(*trigger_border(kNext, 60'000, 7'500, kRound).next_step_ms, int64_t{7'520}));
  EXPECT_EQ(borders(*next - 1), first) << "nothing moves before the asked time";
  EXPECT_NE(borders(*next), first) << "a pixel more at it";
  NodeMemory memory;
  RecordingPainter p;
  EXPECT_FALSE(paint_nodes(p, std::vector<NodeRow>{kind_row("plain", 3, 0, 0)}, f, memory));
}

TEST(GuiPaintHelpers, GridLinesAndTheOriginAxes) {
  RecordingPainter p;
  draw_grid(p, {{0, 0}, {100, 100}}, {10, 20}, 50, {1, 1, 1, 40}, {2, 2, 2, 80});
  const auto lines = p.of(PaintOp::Kind::Line);
  // x from the cell edge left of the view: -40, 10, 60; y: -30, 20, 70; then
  // the two origin lines.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_FLOAT_EQ(lines[0].a.x, -40);
  EXPECT_FLOAT_EQ(lines[3].a.y, -30);
  EXPECT_EQ(lines[6].colour, (Rgba8{2, 2, 2, 80}));
  EXPECT_FLOAT_EQ(lines[6].a.x, 10);
  RecordingPainter off;
  draw_grid(off, {{0, 0}, {100, 100}}, {-10, -20}, 50, {1, 1, 1, 40}, {2, 2, 2, 80});
  EXPECT_FALSE(has_colour(off.ops(), {2, 2, 2, 80}));
}

TEST(GuiPaintHelpers, PipeNetworkJoinsNeighboursAndNodes) {
  RecordingPainter lone;
  draw_pipe_network(lone, std::vector<PipeCell>{{0, 0, 0}}, {}, {0, 0}, 64);
  ASSERT_EQ(lone.ops().size(), 1u);
  EXPECT_EQ(lone.ops()[0].colour, (Rgba8{68, 51, 0, 255}));
  RecordingPainter by_node;
  draw_pipe_network(by_node, std::vector<PipeCell>{{0, 0, 1}}, CellSet{{1, 0}}, {0, 0}, 64);
  const auto lines = by_node.of(PaintOp::Kind::Line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].b, (Vec2{64, 32}));
  EXPECT_EQ(by_node.of(PaintOp::Kind::Rect)[0].colour, (Rgba8{191, 168, 115, 255}));
}

TEST(GuiPaintHelpers, ModifierDesync) {
  const ModifierMismatch none, shift_alt{true, false, true};
  const auto line = describe_modifier_desync(none, shift_alt, {true, false, false}, {false, false, true});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[input] modifier desync healed: imgui shift=true, os shift=false; imgui alt=false, os alt=true");
  EXPECT_FALSE(describe_modifier_desync(shift_alt, shift_alt, {}, {}));
  EXPECT_TRUE(describe_modifier_desync(shift_alt, none, {}, {})->starts_with("[input] modifier desync cleared: "));
}

TEST(GuiPaintHelpers, TheSystemsModifiersWinAndAChangeIsReportedOnce) {
  struct Case {
    ModifierStates toolkit, os;
    std::optional<std::string> line;  // none: nothing new to say
  };
  const std::vector<Case> frames = {
      {{false, false, false}, {false, false, false}, std::nullopt},
      // The toolkit missed a Shift press; the system's Shift is used.
      {{false, false, false}, {true, false, false}, "[input] modifier desync healed: imgui shift=false, os shift=true"},
      {{false, false, false}, {true, false, false}, std::nullopt},
      // Alt goes wrong too: both are named, Shift first.
      {{false, false, true},
       {true, false, false},
       "[input] modifier desync healed: imgui shift=false, os shift=true; imgui alt=true, os alt=false"},
      {{true, true, false},
       {true, true, false},
       "[input] modifier desync cleared: imgui and the OS agree on shift, cmd and alt"},
      {{true, true, false}, {true, true, false}, std::nullopt},
  };
  ModifierMismatch memory;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto out = reconcile_modifiers(memory, frames[i].toolkit, frames[i].os);
    EXPECT_EQ(out.line, frames[i].line) << "frame " << i;
    EXPECT_EQ(out.used.shift, frames[i].os.shift) << "frame " << i;
    EXPECT_EQ(out.used.alt, frames[i].os.alt) << "frame " << i;
    EXPECT_EQ(out.used.cmd, frames[i].os.cmd) << "frame " << i;
  }
}

TEST(GuiPaintHelpers, ThePointerShapeFollowsWhatTheCanvasIsDoing) {
  struct Case {
    const char* what;
    std::function<void(UiState&)> set;
    bool hovering;
    std::optional<PointerShape> shape;
  };
  const std::vector<Case> cases = {
      {"idle", [](UiState&) {}, false, std::nullopt},
      {"over a node", [](UiState&) {}, true, PointerShape::PointingHand},
      {"dragging a node", [](UiState& u) { u.dragging = "a"; }, true, PointerShape::Grabbing},
      {"dragging over a marquee",
       [](UiState& u) {
         u.dragging = "a";
         u.marquee = std::array<float, 2>{1, 1};
       },
       false, PointerShape::Grabbing},
      {"wiring", [](UiState& u) { u.wire_from = "a"; }, true, PointerShape::Crosshair},
      {"marquee",
       [](UiState& u) {
         u.marquee = std::array<float, 2>{1, 1};
       },
       false, PointerShape::Crosshair},
      {"palette tool",
       [](UiState& u) {
         u.slot = {true, 2};
       },
       true, PointerShape::Crosshair},
      {"tray node",
       [](UiState& u) {
         u.materialize = Materialize{"m", "m", 1, 1};
       },
       false, PointerShape::Crosshair},
      {"stamp", [](UiState& u) { u.pending_stamp = protocol::SwarmFile{}; }, false, PointerShape::Crosshair},
      {"slot remembered, closed",
       [](UiState& u) {
         u.slot = {false, 2};
       },
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    UiState ui;
    c.set(ui);
    EXPECT_EQ(canvas_pointer_shape(ui, c.hovering ? std::optional<std::string>("a") : std::nullopt), c.shape) << c.what;
  }
}

struct RayCase {
  float x, y, dir;
  bool hit;
  float distance;
};

TEST(GuiPaintGame, RayCastTable) {
  const std::vector<std::array<float, 4>> rects = {{5, -1, 2, 2}};
  const std::vector<std::array<float, 2>> bugs = {{0, 3}};
  const float pi = 3.14159265f;
  for (const auto& c : {RayCase{0, 0, 0, true, 5},               // into the node
                        RayCase{6, 0, 0, false, 12},             // from inside: passes out
                        RayCase{0, 0, pi / 2, true, 2.6f},       // the bug's disc
                        RayCase{0, 0, pi, false, 12},            // nothing: full range
                        RayCase{0, 10, -pi / 2, true, 6.6f}}) {  // the bug from below
    const auto hit = cast_shot_ray(rects, bugs, c.x, c.y, c.dir);
    EXPECT_EQ(hit.hit, c.hit) << c.x << "," << c.y << "," << c.dir;
    EXPECT_NEAR(hit.distance, c.distance, 1e-3) << c.x << "," << c.y << "," << c.dir;
  }
}

TEST(GuiPaintGame, HealthHitsOverlaysAndTheBanner) {
  HealthMemory m;
  EXPECT_FALSE(note_health(m, std::array<uint16_t, 2>{10, 10}, 1));  // the first record never flashes
  EXPECT_TRUE(note_health(m, std::array<uint16_t, 2>{9, 10}, 2));
  EXPECT_FALSE(note_health(m, std::array<uint16_t, 2>{10, 10}, 3));
  EXPECT_EQ(m.last_hit, 2.0f);
  EXPECT_EQ(hit_flash_alpha(0), 114);
  EXPECT_EQ(hit_flash_alpha(0.35f), 0);
  RecordingPainter p;
  paint_overlays(p, {{0, 0}, {1000, 500}}, true, 0.0f);
  EXPECT_TRUE(has_text(p, "Respawning…"));
  ASSERT_EQ(p.of(PaintOp::Kind::Rect).size(), 1u);
  EXPECT_EQ(p.of(PaintOp::Kind::Rect)[0].colour, (Rgba8{224, 32, 32, 114}));
  RecordingPainter alive;
  paint_overlays(alive, {{0, 0}, {1000, 500}}, false, 0.5f);
  EXPECT_TRUE(alive.ops().empty());
  EXPECT_EQ(wave_banner_text(0, 1, 2001, 4, 9), "WAVE 1 INCOMING… 3    bugs: 4    score: 9");
  EXPECT_EQ(wave_banner_text(2, 3, 0, 0, 1), "WAVE 2 CLEARED — next in 0    bugs: 0    score: 1");
  EXPECT_EQ(wave_banner_text(5, 7, 0, 0, 0), "AWAITING HORDE    bugs: 0    score: 0");
}

TEST(GuiPaintGame, CooldownTracersRingsAndEchoes) {
  ShotEffects fx;
  EXPECT_TRUE(shot_ready(fx, 0));
  fx.last_shot = 1.0f;
  EXPECT_FALSE(shot_ready(fx, 1.3f));
  EXPECT_TRUE(shot_ready(fx, 1.5f));
  const ShotWorld world{{{5, -1, 2, 2}}, {}};
  fx.tracers.push_back(shot_tracer(world, 0, 0, 0, 0, {1, 2, 3, 255}));            // hits the node at 5 cells
  fx.tracers.push_back(shot_tracer(world, 0, 0, 3.14159265f, 0, {1, 2, 3, 255}));  // meets nothing
  EXPECT_TRUE(fx.tracers[0].hit);
  EXPECT_FLOAT_EQ(fx.tracers[1].length, 12);
  RecordingPainter p;
  EXPECT_TRUE(paint_shots(p, fx, kMap, 0.1f));
  EXPECT_EQ(p.of(PaintOp::Kind::Line).size(), 4u);
  EXPECT_EQ(fx.tracers.size(), 2u);
  RecordingPainter q;
  paint_shots(q, fx, kMap, 0.3f);  // the first arrives (0.25 s) and leaves its rings
  ASSERT_EQ(fx.tracers.size(), 1u);
  ASSERT_EQ(fx.rings.size(), 1u);
  EXPECT_FLOAT_EQ(fx.rings[0].x, 5);
  EXPECT_EQ(fx.rings[0].count, 2);
  RecordingPainter r;
  paint_shots(r, fx, kMap, 0.3f + 0.47f + 0.01f);  // rings over and the long tracer done, without rings
  EXPECT_TRUE(fx.tracers.empty());
  EXPECT_TRUE(fx.rings.empty());
  // The engine's echo of the own shot draws no second tracer.
  std::vector<net::ShotFired> shots = {{7, {0, 0}, 0, "pistol"}, {8, {0, 0}, 0, "pistol"}};
  take_remote_shots(fx, shots, 7, world, 1);
  ASSERT_EQ(fx.tracers.size(), 1u);
  EXPECT_EQ(fx.tracers[0].colour, client_colour(8));
  std::vector<net::BugHit> hits = {{3, 1, 1}};
  take_bug_hits(fx, hits, 2);
  EXPECT_EQ(fx.bug_hits.count(3), 1u);
  take_bug_hits(fx, hits, 2.12f);
  EXPECT_EQ(fx.bug_hits.count(3), 1u);  // exactly 0.12 s stays
  take_bug_hits(fx, hits, 2.2f);
  EXPECT_EQ(fx.bug_hits.count(3), 0u);
}

TEST(GuiPaintPresence, AvatarsAndCursors) {
  EXPECT_FLOAT_EQ(avatar_radius(6.4f), 4);
  EXPECT_FLOAT_EQ(avatar_radius(64), 14);
  RecordingPainter full;
  paint_avatar(full, {{1, 2, 3, 255}, "ann", false, 0.0f, std::array<uint16_t, 2>{15, 10}}, {100, 100}, 0, 64);
  const auto fills = full.of(PaintOp::Kind::RectFilled);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1].colour, (Rgba8{48, 208, 64, 255}));  // more than max: a full green bar
  EXPECT_FLOAT_EQ(fills[1].b.x - fills[1].a.x, 0.9f * 64);
  RecordingPainter no_max;
  paint_avatar(no_max, {{1, 2, 3, 255}, "", true, std::nullopt, std::array<uint16_t, 2>{1, 0}}, {0, 0}, 0, 64);
  EXPECT_TRUE(no_max.of(PaintOp::Kind::RectFilled).empty());
  EXPECT_TRUE(has_text(no_max, "zzz"));
  // An empty label draws no tag box; a named one does.
  RecordingPainter anon, named;
  paint_remote_cursor(anon, {{9, 9, 9, 255}, "", std::nullopt, std::nullopt}, {0, 0}, kMap);
  paint_remote_cursor(named, {{9, 9, 9, 255}, "bob", std::nullopt, std::nullopt}, {0, 0}, kMap);
  EXPECT_TRUE(anon.of(PaintOp::Kind::RectFilled).empty());
  EXPECT_EQ(named.of(PaintOp::Kind::RectFilled).size(), 1u);
  EXPECT_TRUE(has_text(named, "bob"));
  EXPECT_EQ(client_colour(9), (Rgba8{0, 229, 143, 255}));
}

TEST(GuiPaintDocs, HostileHeldPayloadsAreBounded) {
  const auto deep = nlohmann::json::parse(std::string(10000, '[') + std::string(10000, ']'));
  const std::string nested = held_payload_text(deep);
  EXPECT_EQ(std::count(nested.begin(), nested.end(), '['), 16);
  nlohmann::json wide = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) wide.push_back(i);
  const std::string text = held_payload_text(wide);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 202);
  EXPECT_NE(text.find("…"), std::string::npos);
  // Text that is not UTF-8 is printed with replacement characters, never thrown on.
  EXPECT_EQ(held_payload_text(nlohmann::json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(GuiPaintFrames, BannersDifferOnlyInFillAlphaAndOutline) {
  struct Case {
    FrameKind kind;
    uint8_t alpha;
    Rgba8 outline;
    float width;
  };
  for (const auto& c : {Case{FrameKind::SupersededBanner, 200, {0xFF, 0xB0, 0x30, 255}, 1.5f},
                        Case{FrameKind::ConnectingBanner, 180, {0xCC, 0, 0, 255}, 1.0f},
                        Case{FrameKind::ReconnectFailedBanner, 210, {0xE0, 0xA6, 0x3A, 255}, 1.0f}}) {
    const FrameLook s = frame_look(c.kind);
    EXPECT_EQ(s.style.fill, (Rgba8{6, 7, 10, c.alpha}));
    EXPECT_EQ(s.style.border, c.outline);
    EXPECT_EQ(s.frame.border_width, c.width);
    EXPECT_EQ(s.frame.margin, (Vec2{12, 8}));
    EXPECT_EQ(s.frame.rounding, 4.0f);
  }
  EXPECT_EQ(frame_look(FrameKind::AccountPopup).style.fill, (Rgba8{18, 18, 18, 230}));
  EXPECT_EQ(frame_look(FrameKind::AccountPopup).frame.margin, (Vec2{10, 10}));
  EXPECT_EQ(frame_look(FrameKind::BottomBar).frame.margin, (Vec2{6, 4}));
  EXPECT_EQ(frame_look(FrameKind::ToolTypePopup).style.border, (Rgba8{0x33, 0x37, 0x42, 255}));
  EXPECT_FALSE(frame_look(FrameKind::NoSwarmBackdrop).style.border);
  EXPECT_FLOAT_EQ(popup_opacity(0.5f, 1.5f), 1);
  EXPECT_FLOAT_EQ(popup_opacity(0.5f, -0.2f), 0);
  EXPECT_FLOAT_EQ(popup_opacity(0.5f, std::nanf("")), 0.5f);
  EXPECT_FLOAT_EQ(popup_opacity(0.5f, INFINITY), 0.5f);
}

TEST(GuiPaintFrames, FramesOpenInAHeadlessFrame) {
  ui::HeadlessFrame frame;
  bool banner = false, tool = false, backdrop = false;
  float opacity = 1;
  frame.run({}, [&] {
    open_backdrop_frame({{0, 0}, {1280, 800}}, {{0, 34}, {1280, 800}}, [&] { backdrop = true; });
    open_status_banner_frame("##banner", {640, 46}, FrameKind::ConnectingBanner, [&] {
      ui::label("connecting");
      banner = true;
    });
    open_tool_type_popup_frame({100, 100}, opacity, -0.2f, [&] { tool = true; });
  });
  EXPECT_TRUE(banner && tool && backdrop);
  EXPECT_FLOAT_EQ(opacity, 0);
  EXPECT_TRUE(frame.window_drawn("##banner"));
}

TEST(GuiPaintHelpers, TheMinimapShowsEveryNodeAndWire) {
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0), agent_row("b", 40, 30)};
  const std::vector<WireRow> wires = {{"a", "b", 1}};
  RecordingPainter p;
  draw_minimap(p, {{0, 0}, {1280, 800}}, rows, wires, {0, 0}, 64);
  EXPECT_EQ(p.of(PaintOp::Kind::Line).size(), 1u);
  EXPECT_EQ(p.of(PaintOp::Kind::Line)[0].colour, (Rgba8{0, 229, 143, 255}));
  // Background and the two nodes, all inside the box.
  const auto fills = p.of(PaintOp::Kind::RectFilled);
  ASSERT_EQ(fills.size(), 3u);
  for (const auto& f : fills) {
    EXPECT_GE(f.a.x, fills[0].a.x);
    EXPECT_LE(f.b.y, fills[0].b.y);
  }
}

}  // namespace
}  // namespace vumo::gui::canvas
