// The one conversion of the board's entities to the file formats: the canvas
// snapshot (export, blueprints, copy) and the published board, read from the
// replicated components in place.
#include "vumo/gui/files/board_records.hpp"

#include <gtest/gtest.h>

#include "vumo/gui/files/canvas_snapshot.hpp"
#include "vumo/gui/files/selection_swarm.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::files {
namespace {

namespace pc = protocol;
using K = pc::ProtocolNodeKind;

ecs::Entity spawn_node(ecs::World& w, const std::string& id, std::optional<K> kind, pc::GridPos pos = {},
                       pc::GridSize size = {1, 1}) {
  const auto e = w.spawn(pc::NodeId{id}, pc::NodeName{"name of " + id}, pos, size);
  if (kind) w.insert(e, pc::NodeKindTag{*kind});
  return e;
}

core::GridSnapshot snapshot_of(ecs::World& w) {
  return build_canvas_snapshot(w, board_node_entities(w), board_wire_entities(w));
}

TEST(SwarmBoardRecords, TheCanvasSnapshotMapsEveryKindAndCarriesNoSetting) {
  const struct {
    std::optional<K> kind;
    std::optional<std::string> template_id;
  } kinds[] = {
      {K::Agent, std::nullopt},
      {K::Context, "builtin-context"},
      {K::Tool, "builtin-tool"},
      {K::Loop, "builtin-loop"},
      {K::PromptLoader, "builtin-promptloader"},
      {K::Table, "builtin-table"},
      {K::Puller, "builtin-puller"},
      {K::Vault, "builtin-vault"},
      {K::Endpoint, "builtin-endpoint"},
      {K::Script, "builtin-script"},
      {K::Graph, "builtin-graph"},
      {K::Belt, "builtin-belt"},
      {K::Chest, "builtin-chest"},
      {K::Loader, "builtin-jaxo"},
      {K::Lab, "builtin-lab"},
      {K::FloorItem, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  ecs::World w;
  std::vector<ecs::Entity> nodes;
  for (const auto& k : kinds) {
    const auto e = spawn_node(w, "n" + std::to_string(nodes.size()), k.kind, {2, 3}, {4, 5});
    // Settings the layout leaves behind, whatever the kind.
    w.insert(e, pc::SystemPrompt{"be brief"}, pc::Projects{{"/src"}}, pc::DocText{"notes"},
             pc::ToolConfig{"gh", "GH_TOKEN", "write"}, pc::PortalAggregate{"count"});
    nodes.push_back(e);
  }
  w.insert(nodes.back(), pc::Unplaced{"agent-7"});
  const auto board = build_canvas_snapshot(w, nodes, {});
  ASSERT_EQ(board.agents.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto& a = board.agents[i];
    EXPECT_EQ(a.template_id, kinds[i].template_id) << i;
    EXPECT_EQ(a.id, "n" + std::to_string(i));
    EXPECT_EQ(a.name, "name of n" + std::to_string(i));
    EXPECT_EQ((std::array{a.gx, a.gy, a.width, a.height}), (std::array{2, 3, 4, 5}));
    EXPECT_EQ(a.unplaced, i + 1 == nodes.size()) << i;  // an unplaced non-pipe stays
    EXPECT_TRUE(a.system_prompt.empty() && a.projects.empty() && !a.doc_text && !a.tool_id && !a.tool_env_var &&
                !a.capability && !a.graph_query && !a.webhook_path && !a.has_session && !a.template_color &&
                a.created_by.empty())
        << i;
  }
  EXPECT_EQ(static_cast<int>(K::Endpoint), 9);
  EXPECT_EQ(static_cast<int>(K::Script), 10);
}

TEST(SwarmBoardRecords, PipesOrientationsWiresAndWhatIsPassedOver) {
  ecs::World w;
  const auto p1 = spawn_node(w, "p1", K::Pipe, {7, 8});
  const auto p2 = spawn_node(w, "p2", K::Pipe, {1, 1});
  const auto a = spawn_node(w, "a", K::Agent);
  const auto twin = spawn_node(w, "a", K::Context, {9, 9});
  w.insert(p1, pc::Orientation{pc::Direction::Down});
  w.insert(p2, pc::Unplaced{"x"}, pc::Orientation{pc::Direction::Left});
  w.insert(a, pc::Orientation{pc::Direction::Up});
  w.insert(twin, pc::Orientation{pc::Direction::Right});
  const auto half = w.spawn(pc::NodeId{"half"}, pc::NodeName{"no size"}, pc::GridPos{});  // not a node
  const auto w1 = w.spawn(pc::WireLink{"a", "p1"});
  const auto w2 = w.spawn(pc::WireLink{"ghost", "a"});

  const std::vector<ecs::Entity> nodes{p1, p2, a, half, twin}, wires{w1, half, w2};
  const auto board = build_canvas_snapshot(w, nodes, wires);
  ASSERT_EQ(board.pipes.size(), 1u);  // the unplaced pipe is dropped
  EXPECT_EQ(board.pipes[0], (core::PipeNode{"p1", 7, 8, core::PipeDir::Right}));
  ASSERT_EQ(board.agents.size(), 2u);  // not de-duplicated; the half node passed over
  EXPECT_EQ(board.agents[1].template_id, "builtin-context");
  const std::map<std::string, pc::Direction> facing = {
      {"p1", pc::Direction::Down}, {"p2", pc::Direction::Left}, {"a", pc::Direction::Right}};
  EXPECT_EQ(board.node_orientations, facing);
  ASSERT_EQ(board.wires.size(), 2u);  // the entity without WireLink passed over
  EXPECT_EQ(board.wires[1], (core::WireSnapshot{"ghost", "a", std::nullopt, std::nullopt}));

  // The whole board: the four-component nodes and every wire, in query order.
  EXPECT_EQ(board_node_entities(w), (std::vector<ecs::Entity>{p1, p2, a, twin}));
  EXPECT_EQ(board_wire_entities(w), (std::vector<ecs::Entity>{w1, w2}));
  // Nothing handed over: the board "agents = []" reads as.
  EXPECT_EQ(build_canvas_snapshot(w, {}, {}), *core::parse_grid_snapshot("agents = []"));
}

TEST(SwarmBoardRecords, APublishedNodeCarriesItsSettingsAndEmptyTextsAsNone) {
  ecs::World w;
  const auto agent = spawn_node(w, "a", K::Agent, {1, 2});
  w.insert(agent, pc::SystemPrompt{"be brief"}, pc::Projects{{"/src", "/doc"}}, pc::Unplaced{"agent-3"});
  const auto table = spawn_node(w, "t", K::Table);
  w.insert(table, pc::PortalAggregate{"count"}, pc::DocText{""});
  const auto tool = spawn_node(w, "tool", K::Tool);
  w.insert(tool, pc::ToolConfig{"gh", "", "write"});
  const auto hook = spawn_node(w, "h", K::Loader);
  w.insert(hook, pc::TriggerConfig{pc::trigger::Webhook{"", std::nullopt, {}}}, pc::Orientation{pc::Direction::Up},
           pc::PromptTemplate{"hi {x}"});
  const auto ctx = spawn_node(w, "c", K::Context);
  w.insert(ctx, pc::DocText{"the doc"});

  const PublishedBoard out = build_published_board(w, board_node_entities(w), board_wire_entities(w));
  const auto& s = out.snapshot;
  ASSERT_EQ(s.agents.size(), 5u);
  EXPECT_EQ(s.agents[0].system_prompt, "be brief");
  EXPECT_EQ(s.agents[0].projects, (std::vector<std::string>{"/src", "/doc"}));
  EXPECT_FALSE(s.agents[0].unplaced);  // waiting in the tray: published as placed
  EXPECT_EQ(s.agents[1].template_id, "builtin-table");
  EXPECT_EQ(s.agents[1].graph_query, "count");
  EXPECT_FALSE(s.agents[1].doc_text);
  EXPECT_EQ(s.agents[2].tool_id, "gh");
  EXPECT_FALSE(s.agents[2].tool_env_var);
  EXPECT_EQ(s.agents[2].capability, "write");
  EXPECT_FALSE(s.agents[3].webhook_path);  // the empty path is none
  EXPECT_EQ(s.agents[4].doc_text, "the doc");
  ASSERT_EQ(s.webhook_loaders.size(), 1u);
  EXPECT_EQ(s.webhook_loaders[0].orientation, pc::Direction::Up);
  EXPECT_TRUE(s.webhook_loaders[0].enabled);  // no TriggerEnabled: enabled
  ASSERT_EQ(s.prompt_loaders.size(), 1u);
  EXPECT_EQ(s.prompt_loaders[0], (core::PromptLoaderSnapshot{"h", "hi {x}", pc::Direction::Up}));
  EXPECT_TRUE(out.set_again.empty());
  // The same entities as a layout record carry none of it.
  EXPECT_TRUE(agent_node(w, agent, NodeDetail::Layout)->system_prompt.empty());
  EXPECT_TRUE(agent_node(w, agent, NodeDetail::Layout)->unplaced);
  EXPECT_FALSE(agent_node(w, w.spawn(pc::NodeId{"bare"}), NodeDetail::Published));
}

TEST(SwarmBoardRecords, DocumentTextsGoToTheSelectionByNodeId) {
  ecs::World w;
  w.insert(spawn_node(w, "c", K::Context), pc::DocText{"notes"});
  w.insert(spawn_node(w, "e", K::Context), pc::DocText{""});
  spawn_node(w, "a", K::Agent);
  EXPECT_EQ(board_doc_texts(w), (std::map<std::string, std::string>{{"c", "notes"}, {"e", ""}}));
  const std::vector<std::string> ids{"c", "e", "a"};
  const auto sel = build_selection_swarm(snapshot_of(w), ids, board_doc_texts(w));
  ASSERT_EQ(sel.file.agents.size(), 3u);
  EXPECT_EQ(sel.file.agents[0].doc_text, "notes");
  EXPECT_FALSE(sel.file.agents[1].doc_text);  // an empty document counts as none
  EXPECT_FALSE(sel.file.agents[2].doc_text);
}

}  // namespace
}  // namespace vumo::gui::files
