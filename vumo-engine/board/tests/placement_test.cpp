#include "vumo/engine/board/placement.hpp"

#include <gtest/gtest.h>

#include "board_test_support.hpp"
#include "vumo/ecs/world.hpp"

namespace vumo::engine::board {
namespace {

namespace pc = ::vumo::protocol;
using testing::FakeBoardStore;
using testing::LogRecorder;

TEST(Slugs, SlugifyName) {
  struct Case {
    std::string name, want;
  };
  const std::vector<Case> cases = {
      {"Research Lead", "research-lead"},
      {"  --Hello,  World!! ", "hello-world"},
      {"ÄÖÜ", "node"},
      {"", "node"},
      {"a.b_c", "a-b-c"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {std::string(47, 'y') + " z", std::string(47, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify_name(c.name), c.want) << c.name;
}

TEST(Slugs, UniqueAgentSlug) {
  core::TextMap slugs;
  struct Step {
    std::string id, name, want;
  };
  const std::vector<Step> steps = {
      {"a1", "Writer", "writer"},      {"a2", "Writer", "writer-2"},
      {"a3", "  WRITER!", "writer-3"}, {"a1", "Writer", "writer"},  // its own slug does not count against it
      {"a4", "???", "node"},
  };
  for (const auto& s : steps) {
    std::string slug = unique_agent_slug(s.name, slugs, s.id);
    EXPECT_EQ(slug, s.want) << s.id;
    slugs[s.id] = slug;
  }
}

class PlacementTest : public ::testing::Test {
 protected:
  ecs::World world;
  ecs::Commands cmd{world};
  core::GridSnapshot snap;
  FakeBoardStore store;
  LogRecorder log;

  // The single entity whose NodeId is `id`, after applying the queue.
  ecs::Entity entity_of(const std::string& id) {
    world.flush();
    ecs::Entity found = ecs::Entity::null();
    for (auto [e, nid] : world.view<const pc::NodeId>())
      if (nid.value == id) found = e;
    return found;
  }
};

TEST_F(PlacementTest, EachFixedKind) {
  struct Case {
    std::string kind;
    pc::ProtocolNodeKind tag;
    int32_t w, h;
    core::Rgb color;
    std::string icon, template_id;
  };
  const std::vector<Case> cases = {
      {"graph", pc::ProtocolNodeKind::Graph, 2, 2, {157, 78, 221}, "\U0001F578", "builtin-graph"},
      {"table", pc::ProtocolNodeKind::Table, 2, 2, {0, 229, 143}, "\U0001F5C3", "builtin-table"},
      {"script", pc::ProtocolNodeKind::Script, 2, 2, {0, 184, 169}, "\u26ED", "builtin-script"},
      {"context", pc::ProtocolNodeKind::Context, 2, 1, {74, 158, 255}, "\U0001F4C4", "builtin-context"},
      {"endpoint", pc::ProtocolNodeKind::Endpoint, 2, 1, {255, 122, 51}, "\U0001F310", "builtin-endpoint"},
  };
  int32_t x = 0;
  for (const auto& c : cases) {
    const std::string id = "id-" + c.kind;
    base::Result<void> r = base::Ok();
    if (c.kind == "graph")
      r = place_graph_node(cmd, snap, &store, id, c.kind, std::string(" count() "), x, 3, log.fn());
    if (c.kind == "table") r = place_table_node(cmd, snap, &store, id, c.kind, x, 3, log.fn());
    if (c.kind == "script") r = place_script_node(cmd, snap, &store, id, c.kind, x, 3, log.fn());
    if (c.kind == "context") r = place_context_node(cmd, snap, id, c.kind, x, 3);
    if (c.kind == "endpoint") r = place_endpoint_node(cmd, snap, id, c.kind, x, 3);
    ASSERT_TRUE(r) << r.error();
    ecs::Entity e = entity_of(id);
    ASSERT_FALSE(e.is_null()) << c.kind;
    EXPECT_EQ(world.get<pc::NodeKindTag>(e)->value, c.tag) << c.kind;
    EXPECT_EQ(*world.get<pc::GridPos>(e), (pc::GridPos{x, 3}));
    EXPECT_EQ(*world.get<pc::GridSize>(e), (pc::GridSize{c.w, c.h})) << c.kind;
    EXPECT_EQ(*world.get<pc::NodeStyle>(e), (pc::NodeStyle{c.color, c.icon})) << c.kind;
    EXPECT_TRUE(world.has<ReplicateToAll>(e));
    const core::AgentNode& rec = snap.agents.back();
    EXPECT_EQ(rec.id, id);
    EXPECT_EQ(rec.template_id, std::optional<std::string>(c.template_id));
    EXPECT_EQ(rec.template_color, std::optional<core::Rgb>(c.color));
    EXPECT_EQ(std::make_pair(rec.width, rec.height), std::make_pair(c.w, c.h));
    x += 3;
  }
  // Kind-specific parts.
  ecs::Entity graph = entity_of("id-graph");
  EXPECT_EQ(world.get<pc::PortalAggregate>(graph)->value, "count()");
  EXPECT_EQ(snap.agents[0].graph_query, std::optional<std::string>("count()"));
  EXPECT_TRUE(world.has<pc::RecordCount>(entity_of("id-table")));
  EXPECT_TRUE(world.has<pc::ScriptModule>(entity_of("id-script")));
  EXPECT_TRUE(world.has<pc::DocText>(entity_of("id-context")));
  EXPECT_FALSE(world.has<pc::DocText>(entity_of("id-endpoint")));
  EXPECT_EQ(store.calls, (std::vector<std::string>{"view graph count()", "table table 1h"}));
}

TEST_F(PlacementTest, DuplicateIdIsRefusedWithoutChange) {
  snap.pipes.push_back({"taken", 0, 0, core::PipeDir::Right});
  auto r = place_table_node(cmd, snap, &store, "taken", "t", 1, 1, log.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PlaceTable taken: id already exists");
  auto g = place_graph_node(cmd, snap, nullptr, "taken", "g", std::nullopt, 1, 1, log.fn());
  EXPECT_EQ(g.error(), "PlaceGraph taken: id already exists");
  world.flush();
  EXPECT_EQ(world.entity_count(), 0u);
  EXPECT_TRUE(snap.agents.empty());
  EXPECT_TRUE(store.calls.empty());
}

TEST_F(PlacementTest, BlankAggregateAndStoreFailures) {
  store.fail_tables = true;
  ASSERT_TRUE(place_graph_node(cmd, snap, &store, "g", "g", std::string("   "), 0, 0, log.fn()));
  EXPECT_EQ(world.get<pc::PortalAggregate>(entity_of("g"))->value, "");
  EXPECT_EQ(snap.agents.back().graph_query, std::nullopt);
  ASSERT_TRUE(place_table_node(cmd, snap, &store, "t", "bad name", 5, 0, log.fn()));
  EXPECT_TRUE(log.has("[engine] placed table 'bad name' collection failed: table refused"));
  EXPECT_EQ(snap.agents.size(), 2u);
}

TEST_F(PlacementTest, AgentsOfBothRuntimes) {
  auto tui = place_tui_agent(cmd, snap, "Writer", "write", {"/src"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(tui);
  EXPECT_EQ(std::make_pair(tui->gx, tui->gy), std::make_pair(0, 0));
  EXPECT_EQ(tui->slug, "writer");
  // A child without a cell goes right of its parent.
  auto cloud = place_cloud_agent(cmd, snap, "Writer", "help", tui->id, std::nullopt);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(std::make_pair(cloud->gx, cloud->gy), std::make_pair(2, 0));
  EXPECT_EQ(cloud->slug, "writer-2");
  // An explicit cell is taken as given, overlap or not.
  auto over = place_tui_agent(cmd, snap, "Over", "", {}, std::nullopt, Cell{1, 1});
  ASSERT_TRUE(over);
  EXPECT_EQ(std::make_pair(over->gx, over->gy), std::make_pair(1, 1));

  ecs::Entity e = entity_of(cloud->id);
  ASSERT_FALSE(e.is_null());
  EXPECT_EQ(*world.get<pc::AgentKind>(e), pc::AgentKind::Cloud);
  EXPECT_EQ(world.get<pc::AgentModel>(e)->value, "claude-fable-5");
  EXPECT_EQ(world.get<pc::AgentHarness>(e)->value, "claude-code");
  EXPECT_EQ(world.get<pc::SystemPrompt>(e)->value, "help");
  EXPECT_EQ(world.get<SpawnedBy>(e)->value, tui->id);
  EXPECT_TRUE(world.has<pc::PromptDraft>(e));
  EXPECT_EQ(world.get<SpawnedBy>(entity_of(tui->id))->value, "root");
  EXPECT_EQ(world.get<pc::Projects>(entity_of(tui->id))->value, std::vector<std::string>{"/src"});

  ASSERT_EQ(snap.agents.size(), 3u);
  EXPECT_EQ(snap.agents[1].system_prompt, "help");
  EXPECT_TRUE(snap.agents[1].projects.empty());
  EXPECT_EQ(snap.agents[1].template_id, std::nullopt);
  EXPECT_EQ(snap.agent_runtimes[cloud->id], "cloud");
  EXPECT_EQ(snap.agent_runtimes[tui->id], "tui");
  EXPECT_EQ(snap.agent_slugs[cloud->id], "writer-2");
  EXPECT_TRUE(snap.agent_models.empty());
}

}  // namespace
}  // namespace vumo::engine::board
