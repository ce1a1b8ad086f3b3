// The draw system's data side: rows from a board world, wire kinds, the
// pending overlay and its pruning, the selection kept to the board, the
// belt census and the evaluation verdicts.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "canvas_test_support.hpp"
#include "vumo/gui/canvas/rows.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;
namespace c = net::cmd;
using testing::agent_row;

ecs::Entity spawn_node(ecs::World& w, std::string id, pc::ProtocolNodeKind kind, int32_t x, int32_t y) {
  return w.spawn(pc::NodeId{id}, pc::NodeName{id + "-name"}, pc::GridPos{x, y}, pc::GridSize{1, 1},
                 pc::NodeStyle{{1, 2, 3}, "i"}, pc::NodeKindTag{kind});
}

TEST(GuiCanvasRows, TheBoardBecomesRowsInQueryOrderWithoutUnplacedNodes) {
  ecs::World w;
  auto agent = spawn_node(w, "a", pc::ProtocolNodeKind::Agent, 1, 2);
  w.insert(agent, pc::AgentUsage{0, 0, 0}, pc::AgentKind::Cloud, pc::AgentStatus::Waiting);
  auto ctx = spawn_node(w, "ctx", pc::ProtocolNodeKind::Context, 3, 3);
  w.insert(ctx, pc::DocText{R"({"eval": {"disposition": "Approve"}})"});
  auto belt = spawn_node(w, "belt", pc::ProtocolNodeKind::Belt, 0, 0);
  w.insert(belt, pc::Unplaced{"tray"}, pc::Orientation{pc::Direction::Left});
  w.spawn(pc::WireLink{"a", "ctx"});
  w.spawn(pc::WireLink{"ctx", "a"});
  w.spawn(pc::WireLink{"a", "b"}, pc::WireKind::Relation);

  BoardFrame f;
  read_board(w, f);
  ASSERT_EQ(f.rows.size(), 2u);
  EXPECT_EQ(f.rows[0].id, "a");
  EXPECT_TRUE(f.rows[0].usage_badge);  // no tokens, but a cloud agent
  EXPECT_TRUE(f.rows[0].cloud_agent);
  EXPECT_EQ(f.rows[0].status, static_cast<uint8_t>(pc::AgentStatus::Waiting));
  EXPECT_EQ(f.rows[0].orientation, 255);
  EXPECT_EQ(f.rows[1].verdict, 1);
  EXPECT_TRUE(f.rows[1].is_context);
  EXPECT_EQ(f.wires, (std::vector<WireRow>{{"a", "ctx", 1}, {"ctx", "a", 1}, {"a", "b", 2}}));
  EXPECT_EQ(f.census, (BeltCensus{1, 0}));

  UiState ui;
  EXPECT_EQ(update_belt_census(ui, f.census), "[gui] belt census: replicated=1 listed=0  <-- RENDER-LIST GAP");
  EXPECT_FALSE(update_belt_census(ui, f.census));
}

// Every field of a row, for comparing a kept read with a fresh one.
auto row_fields(const NodeRow& r) {
  return std::tie(r.usage_badge, r.tokens, r.cost_usd, r.record_count, r.trigger, r.id, r.name, r.icon, r.gx, r.gy, r.w,
                  r.h, r.is_pipe, r.is_agent, r.is_context, r.delivery_error, r.cloud_agent, r.ghost, r.orientable,
                  r.is_table, r.verdict, r.orientation, r.status, r.kind, r.color);
}

// However the board changed, the rows read into last frame's board (in whole,
// or only the changed entities' rows) are the rows a fresh read gives.
TEST(GuiCanvasRows, AKeptReadGivesTheRowsOfAFreshOne) {
  ecs::World w;
  std::vector<ecs::Entity> nodes;
  for (int i = 0; i < 6; ++i) {
    nodes.push_back(spawn_node(w, "n" + std::to_string(i),
                               i % 2 ? pc::ProtocolNodeKind::Agent : pc::ProtocolNodeKind::Context, i, 0));
  }
  w.insert(nodes[1], pc::AgentStatus::Idle);
  w.insert(nodes[2], pc::DocText{R"({"eval": {"disposition": "Reject"}})"});
  w.spawn(pc::WireLink{"n1", "n2"});
  ecs::Entity bare{};
  struct Case {
    const char* what;
    std::function<void(ecs::World&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing", [](ecs::World&) {}},
      {"a move", [&](ecs::World& x) { x.get_mut<pc::GridPos>(nodes[3])->x = 40; }},
      {"two moves and a status",
       [&](ecs::World& x) {
         x.get_mut<pc::GridPos>(nodes[0])->y = 9;
         x.get_mut<pc::GridPos>(nodes[5])->y = 9;
         *x.get_mut<pc::AgentStatus>(nodes[1]) = pc::AgentStatus::Waiting;
       }},
      {"a rename and a new style",
       [&](ecs::World& x) {
         x.get_mut<pc::NodeName>(nodes[2])->value = "renamed";
         x.get_mut<pc::NodeStyle>(nodes[4])->icon = "x";
       }},
      {"usage gained",
       [&](ecs::World& x) {
         x.insert(nodes[3], pc::AgentUsage{5, 0, 0}, pc::AgentKind::Cloud);
       }},
      {"a verdict changed",
       [&](ecs::World& x) { x.get_mut<pc::DocText>(nodes[2])->value = R"({"eval": {"disposition": "Approve"}})"; }},
      {"a status removed", [&](ecs::World& x) { x.remove<pc::AgentStatus>(nodes[1]); }},
      {"unplaced", [&](ecs::World& x) { x.insert(nodes[0], pc::Unplaced{"tray"}); }},
      {"a node gone and one new",
       [&](ecs::World& x) {
         x.despawn(nodes[4]);
         nodes[4] = spawn_node(x, "n9", pc::ProtocolNodeKind::Agent, 7, 7);
       }},
      {"a node without a style",
       [&](ecs::World& x) {
         bare = x.spawn(pc::NodeId{"bare"}, pc::NodeName{"bare"}, pc::GridPos{0, 5}, pc::GridSize{1, 1});
       }},
      {"it gains one, so it gains a row",
       [&](ecs::World& x) {
         x.insert(bare, pc::NodeStyle{{9, 9, 9}, "s"});
       }},
      {"a wire kind",
       [&](ecs::World& x) {
         x.spawn(pc::WireLink{"n2", "n3"}, pc::WireKind::Relation);
       }},
      {"a move after all that", [&](ecs::World& x) { x.get_mut<pc::GridPos>(nodes[5])->x = 1; }},
  };
  BoardFrame kept;
  read_board(w, kept);
  for (const auto& c : cases) {
    c.change(w);
    read_board(w, kept);
    BoardFrame fresh;
    read_board(w, fresh);
    ASSERT_EQ(kept.rows.size(), fresh.rows.size()) << c.what;
    for (size_t i = 0; i < fresh.rows.size(); ++i)
      EXPECT_EQ(row_fields(kept.rows[i]), row_fields(fresh.rows[i])) << c.what << ": row " << i;
    EXPECT_EQ(kept.wires, fresh.wires) << c.what;
    EXPECT_EQ(kept.census, fresh.census) << c.what;
  }
}

TEST(GuiCanvasRows, VerdictsAndWireKinds) {
  EXPECT_EQ(eval_verdict(R"({"eval": {"disposition": "Reject"}})"), 0);
  EXPECT_FALSE(eval_verdict(R"({"eval": {"disposition": "approve"}})"));
  EXPECT_FALSE(eval_verdict(R"({"eval": "Approve"})"));
  EXPECT_FALSE(eval_verdict("\"eval\" not json"));
  EXPECT_EQ(eval_verdict(R"({"eval": {"disposition": "Approve"}})"), 1);
  for (const char* none : {R"({"eval": )", R"([{"eval": {"disposition": "Reject"}}])", "no verdict"})
    EXPECT_FALSE(eval_verdict(none)) << none;
  NodeRow ctx = agent_row("c1", 0, 0);
  ctx.is_agent = false;
  ctx.is_context = true;
  NodeRow ctx2 = ctx;
  ctx2.id = "c2";
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0), ctx, ctx2, agent_row("b", 0, 0)};
  struct Case {
    const char *from, *to;
    uint8_t want;
  };
  for (const Case& k : {Case{"a", "c1", 1}, Case{"a", "b", 0}, Case{"c1", "a", 1}, Case{"c1", "c2", 2},
                        Case{"c1", "zz", 0}, Case{"zz", "a", 0}})
    EXPECT_EQ(infer_wire_kind(rows, k.from, k.to), k.want) << k.from << "->" << k.to;
}

TEST(GuiCanvasRows, PendingCommandsShowUntilTheBoardDoesOrTwoSecondsPass) {
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  Catalog catalog;
  catalog.catalog = net::CatalogMessage{
      {net::TemplateInfo{"builtin-agent", "Agent", pc::ProtocolNodeKind::Agent, {2, 2}, "A", {9, 9, 9}, {}, ""}}, {}};
  Pending pending;
  pending.entries = {{c::MoveNode{"a", 5, 5}, t0},
                     {c::DeleteNode{"b"}, t0},
                     {c::PlaceFromTemplate{"builtin-agent", "n", 7, 7, pc::Direction::Up}, t0},
                     {c::PlaceFromTemplate{"unknown", "m", 9, 9, pc::Direction::Up}, t0},
                     {c::WireNodes{"a", "n"}, t0},
                     {c::UnwireNodes{"a", "b"}, t0},
                     {c::Undo{}, t0}};
  std::vector<NodeRow> rows = {agent_row("a", 1, 1), agent_row("b", 2, 2)};
  std::vector<WireRow> wires = {{"a", "b", 0}};
  prune_pending(pending, rows, wires, t0 + std::chrono::seconds(2));  // exactly 2 s stays
  EXPECT_EQ(pending.entries.size(), 6u);                              // Undo has no visible effect
  overlay_pending(pending, catalog, rows, wires);
  ASSERT_EQ(rows.size(), 2u);  // b hidden at once, n a ghost, m unknown to the catalog
  EXPECT_EQ((std::array{rows[0].gx, rows[0].gy}), (std::array{5, 5}));
  EXPECT_EQ(rows[1].id, "n");
  EXPECT_TRUE(rows[1].ghost);
  EXPECT_EQ(rows[1].w, 2);
  EXPECT_EQ(rows[1].color, (pc::Rgb{9, 9, 9}));
  EXPECT_EQ(wires, (std::vector<WireRow>{{"a", "n", 0}}));

  // The board catches up: everything but the refused move goes.
  std::vector<NodeRow> board = {agent_row("a", 1, 1), agent_row("n", 7, 7), agent_row("m", 9, 9)};
  std::vector<WireRow> board_wires = {{"a", "n", 0}};
  prune_pending(pending, board, board_wires, t0 + std::chrono::milliseconds(1500));
  ASSERT_EQ(pending.entries.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<c::MoveNode>(pending.entries[0].cmd));
  prune_pending(pending, board, board_wires, t0 + std::chrono::milliseconds(2001));
  EXPECT_TRUE(pending.entries.empty());
}

TEST(GuiCanvasRows, TheSelectionFollowsTheBoardAndTheExportListChangesOnlyWhenItDiffers) {
  UiState ui;
  ui.selection = {"b", "a", "gone"};
  ui.selected_wire = WireEnds{"a", "x"};
  ExportRequest request;
  const std::vector<NodeRow> rows = {agent_row("a", 0, 0), agent_row("b", 1, 0)};
  const std::vector<WireRow> wires = {{"a", "b", 0}};
  EXPECT_TRUE(keep_selection(ui, request, rows, wires));
  EXPECT_EQ(request.selected_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(ui.selected_wire);
  EXPECT_FALSE(keep_selection(ui, request, rows, wires));
}

}  // namespace
}  // namespace vumo::gui::canvas
