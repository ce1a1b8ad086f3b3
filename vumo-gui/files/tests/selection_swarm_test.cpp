// The swarm file of a selection, with the secret check that export and
// blueprint saving share.
#include "vumo/gui/files/selection_swarm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vumo::gui::files {
namespace {

using protocol::Direction;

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
