// The canvas snapshot from plain entity rows and the swarm file of a
// selection, with the secret check that export and blueprint saving share.
#include "vumo/gui/files/selection_swarm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vumo/gui/files/canvas_snapshot.hpp"

namespace vumo::gui::files {
namespace {

using protocol::Direction;
using protocol::ProtocolNodeKind;
using K = ProtocolNodeKind;

CanvasNodeRow row(std::string id, std::optional<ProtocolNodeKind> kind, int32_t gx = 0, int32_t gy = 0, int32_t w = 1,
                  int32_t h = 1) {
  return CanvasNodeRow{id, "name of " + id, gx, gy, w, h, kind, false, std::nullopt};
}

TEST(SwarmSelection, CanvasSnapshotMapsEveryKindToItsTemplate) {
  const struct {
    std::optional<ProtocolNodeKind> kind;
    std::optional<std::string> template_id;
  } kinds[] = {
      {K::Agent, std::nullopt},           {K::Context, "builtin-context"}, {K::Tool, "builtin-tool"},
      {K::Loop, "builtin-loop"},          {K::PromptLoader, "builtin-promptloader"},
      {K::Table, "builtin-table"},        {K::Puller, "builtin-puller"},   {K::Vault, "builtin-vault"},
      {K::Endpoint, "builtin-endpoint"},  {K::Script, "builtin-script"},   {K::Graph, "builtin-graph"},
      {K::Belt, "builtin-belt"},          {K::Chest, "builtin-chest"},     {K::Loader, "builtin-jaxo"},
      {K::Lab, "builtin-lab"},            {K::FloorItem, std::nullopt},    {std::nullopt, std::nullopt},
  };
  std::vector<CanvasNodeRow> rows;
  for (const auto& k : kinds) rows.push_back(row("n" + std::to_string(rows.size()), k.kind, 2, 3, 4, 5));
  rows.back().unplaced = true;
  const auto board = build_canvas_snapshot(rows, {});
  ASSERT_EQ(board.agents.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& a = board.agents[i];
    EXPECT_EQ(a.template_id, kinds[i].template_id) << i;
    EXPECT_EQ(a.id, rows[i].id);
    EXPECT_EQ(a.name, rows[i].name);
    EXPECT_EQ((std::array{a.gx, a.gy, a.width, a.height}), (std::array{2, 3, 4, 5}));
    EXPECT_EQ(a.unplaced, i + 1 == rows.size()) << i;  // an unplaced non-pipe stays
    EXPECT_TRUE(a.system_prompt.empty() && a.projects.empty() && !a.has_session && !a.template_color &&
                !a.doc_text && !a.capability && a.created_by.empty());
  }
  EXPECT_EQ(static_cast<int>(ProtocolNodeKind::Endpoint), 9);
  EXPECT_EQ(static_cast<int>(ProtocolNodeKind::Script), 10);
}

TEST(SwarmSelection, CanvasSnapshotPipesOrientationsAndWires) {
  std::vector<CanvasNodeRow> rows = {row("p1", K::Pipe, 7, 8), row("p2", K::Pipe, 1, 1), row("a", K::Agent),
                                     row("a", K::Context, 9, 9)};
  rows[0].orientation = Direction::Down;
  rows[1].unplaced = true;
  rows[1].orientation = Direction::Left;
  rows[2].orientation = Direction::Up;
  rows[3].orientation = Direction::Right;
  const std::vector<CanvasWireRow> wires = {{"a", "p1"}, {"ghost", "a"}};
  const auto board = build_canvas_snapshot(rows, wires);

  ASSERT_EQ(board.pipes.size(), 1u);  // the unplaced pipe is dropped
  EXPECT_EQ(board.pipes[0], (core::PipeNode{"p1", 7, 8, core::PipeDir::Right}));
  ASSERT_EQ(board.agents.size(), 2u);  // not de-duplicated
  EXPECT_EQ(board.agents[1].template_id, "builtin-context");
  const std::map<std::string, Direction> facing = {
      {"p1", Direction::Down}, {"p2", Direction::Left}, {"a", Direction::Right}};
  EXPECT_EQ(board.node_orientations, facing);
  ASSERT_EQ(board.wires.size(), 2u);
  EXPECT_EQ(board.wires[1], (core::WireSnapshot{"ghost", "a", std::nullopt, std::nullopt}));

  // Nothing handed over: the board "agents = []" reads as.
  EXPECT_EQ(build_canvas_snapshot({}, {}), *core::parse_grid_snapshot("agents = []"));
}

core::AgentNode node(std::string id, int32_t gx, int32_t gy, int32_t w, int32_t h) {
  core::AgentNode n;
  n.id = id;
  n.name = "N-" + id;
  n.gx = gx;
  n.gy = gy;
  n.width = w;
  n.height = h;
  return n;
}

TEST(SwarmSelection, OffsetsFromTheSelectionsTopLeft) {
  core::GridSnapshot board;
  board.agents = {node("a", 5, 7, 2, 3)};
  auto one = build_selection_swarm(board, std::vector<std::string>{"a"}, {});
  ASSERT_EQ(one.file.agents.size(), 1u);
  EXPECT_EQ(std::pair(one.file.agents[0].gx, one.file.agents[0].gy), std::pair(0, 0));
  EXPECT_EQ(std::pair(one.width, one.height), std::pair(2, 3));

  board.agents = {node("a", 4, 1, 2, 1), node("b", 10, 1, 2, 1), node("c", -50, -50, 1, 1)};
  auto two = build_selection_swarm(board, std::vector<std::string>{"b", "a", "b"}, {});
  ASSERT_EQ(two.file.agents.size(), 2u);  // in board order, the repeat collapsed
  EXPECT_EQ(two.file.agents[0].id, "a");
  EXPECT_EQ(two.file.agents[1].gx, 6);
  EXPECT_EQ(two.file.agents[1].gy, 0);
  EXPECT_EQ(std::pair(two.width, two.height), std::pair(8, 1));

  // At the ends of the grid the box is clamped, not wrapped.
  board.agents = {node("lo", INT32_MIN, 0, 1, 1), node("hi", INT32_MAX, 0, 1, 1)};
  auto wide = build_selection_swarm(board, std::vector<std::string>{"lo", "hi"}, {});
  EXPECT_EQ(wide.width, INT32_MAX);
  EXPECT_EQ(wide.file.agents[1].gx, INT32_MAX);
}

TEST(SwarmSelection, WiresInsideKeptCrossingOnesCountedPipesNeverSelected) {
  core::GridSnapshot board;
  board.agents = {node("a", 0, 0, 1, 1), node("b", 3, 0, 1, 1), node("c", 6, 0, 1, 1)};
  board.pipes = {core::PipeNode{"p", 1, 1, core::PipeDir::Right}};
  board.wires = {core::WireSnapshot{"a", "b", "Comms", "rw"}, core::WireSnapshot{"b", "c", std::nullopt, std::nullopt},
                 core::WireSnapshot{"c", "a", std::nullopt, std::nullopt},
                 core::WireSnapshot{"a", "p", std::nullopt, std::nullopt},
                 core::WireSnapshot{"c", "x", std::nullopt, std::nullopt}};
  auto sel = build_selection_swarm(board, std::vector<std::string>{"a", "b", "p", "nobody"}, {});
  ASSERT_EQ(sel.file.agents.size(), 2u);
  EXPECT_EQ(sel.file.wires, (std::vector<protocol::SwarmWire>{{"a", "b", "rw"}}));
  EXPECT_EQ(sel.cut_wires, 3u);  // b->c, c->a, a->p; c->x touches nothing selected

  auto pipes_only = build_selection_swarm(board, std::vector<std::string>{"p", "nobody"}, {});
  EXPECT_TRUE(pipes_only.file.agents.empty());
  EXPECT_TRUE(pipes_only.file.wires.empty());
  EXPECT_EQ(pipes_only.cut_wires, 0u);
  EXPECT_EQ(std::pair(pipes_only.width, pipes_only.height), std::pair(0, 0));
}

TEST(SwarmSelection, AgentsCarryDocsOrientationAndSafeSettings) {
  core::GridSnapshot board;
  core::AgentNode a = node("a", 2, 2, 1, 1);
  a.template_id = "builtin-tool";
  a.tool_id = "search";
  a.tool_env_var = "ghp_pasted_here";
  a.webhook_path = "/hook";
  a.email_default_to = "ops@example.com";
  a.email_from_name = "Bot";
  a.capability = "cap";
  board.agents = {a, node("b", 3, 3, 1, 1), node("c", 4, 4, 1, 1), node("d", 5, 5, 1, 1)};
  board.node_orientations = {{"a", Direction::Left}};
  const std::map<std::string, std::string> docs = {
      {"a", "ordinary notes"}, {"b", ""}, {"c", "DATABASE_URL=postgres://x"}, {"d", "key ghp_abc"}};
  auto sel = build_selection_swarm(board, std::vector<std::string>{"d", "c", "b", "a"}, docs);
  ASSERT_EQ(sel.file.agents.size(), 4u);
  const auto& sa = sel.file.agents[0];
  EXPECT_EQ(sa.orientation, Direction::Left);
  EXPECT_EQ(sa.doc_text, "ordinary notes");
  EXPECT_EQ(sa.template_id, "builtin-tool");
  EXPECT_EQ(sa.tool_id, "search");
  EXPECT_FALSE(sa.tool_env_var.has_value());  // looked like a pasted token
  EXPECT_EQ(sa.webhook_path, "/hook");
  EXPECT_EQ(sa.email_default_to, "ops@example.com");
  const std::map<std::string, std::string> config = {{"email_default_to", "ops@example.com"},
                                                     {"email_from_name", "Bot"}};
  EXPECT_EQ(sa.config, config);
  EXPECT_FALSE(sel.file.agents[1].doc_text.has_value());  // an empty DocText is none
  EXPECT_FALSE(sel.file.agents[1].orientation.has_value());
  EXPECT_EQ(sel.file.agents[2].doc_text, "DATABASE_URL=postgres://x");  // carried in full
  EXPECT_EQ(sel.secret_suspects, (std::vector<std::string>{"N-c", "N-d"}));
}

TEST(SwarmSelection, ExportWithSuspectsNeedsConfirmation) {
  SelectionSwarm sel;
  EXPECT_TRUE(check_export_secrets(sel, false).ok());
  sel.secret_suspects = {"Notes", "Keys"};
  auto refused = check_export_secrets(sel, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "these nodes look like they contain a pasted secret value: Notes (context doc), Keys (context doc)");
  EXPECT_TRUE(check_export_secrets(sel, true).ok());
}

}  // namespace
}  // namespace vumo::gui::files
