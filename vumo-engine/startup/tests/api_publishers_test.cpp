// The node and agent lists published for the API: what each entry carries,
// their order, and that an unchanged board writes nothing.

#include "vumo/engine/startup/api_publishers.hpp"

#include <gtest/gtest.h>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/runtime/runtime_resources.hpp"
#include "vumo/engine/startup/webhook_server_start.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/scopes.hpp"

#include <filesystem>
#include <random>

namespace vumo::engine::startup {
namespace {

using protocol::ProtocolNodeKind;

ecs::Entity spawn_node(ecs::World& w, std::string id, std::string name, ProtocolNodeKind kind) {
  auto e = w.spawn();
  w.insert(e, protocol::NodeId{std::move(id)});
  w.insert(e, protocol::NodeName{std::move(name)});
  w.insert(e, protocol::NodeKindTag{kind});
  return e;
}

TEST(ApiPublishers, EndpointModesAndGraphQueries) {
  const struct {
    const char* mode;
    bool wired;
  } modes[] = {{" Public ", false}, {"PUBLIC", false}, {"", false}, {"   ", false}, {"wired", true}, {"agents", true}};
  for (const auto& m : modes) EXPECT_EQ(is_wired_auth_mode(m.mode), m.wired) << "'" << m.mode << "'";

  ecs::World w;
  auto graph = spawn_node(w, "g1", "G", ProtocolNodeKind::Graph);
  w.insert(graph, protocol::PortalAggregate{"   "});
  auto graph2 = spawn_node(w, "g2", "G2", ProtocolNodeKind::Graph);
  w.insert(graph2, protocol::PortalAggregate{" count(*) "});
  auto endpoint = spawn_node(w, "e1", "E", ProtocolNodeKind::Endpoint);
  w.insert(endpoint, board::EndpointAuthMode{"wired"});
  spawn_node(w, "e2", "E2", ProtocolNodeKind::Endpoint);  // no mode: public
  auto nodes = build_api_nodes(w);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].id, "e1");  // ordered by id
  EXPECT_EQ(nodes[0].endpoint_auth, vumo::runtime::EndpointAuth::kWired);
  EXPECT_EQ(nodes[1].endpoint_auth, vumo::runtime::EndpointAuth::kPublic);
  EXPECT_FALSE(nodes[2].graph_query.has_value());
  EXPECT_EQ(nodes[3].graph_query, std::optional<std::string>(" count(*) "));
  EXPECT_EQ(nodes[3].kind, "Graph");
}

TEST(ApiPublishers, AgentsCarryKindHostingAndSlugAndUnchangedListsAreNotRewritten) {
  ecs::World w;
  auto a = spawn_node(w, "a2", "Coder", ProtocolNodeKind::Agent);
  w.insert(a, protocol::AgentStatus::Idle);
  auto b = spawn_node(w, "a1", "Cloudy", ProtocolNodeKind::Agent);
  w.insert(b, protocol::AgentStatus::Active);
  w.insert(b, protocol::AgentKind::Cloud);
  w.insert(b, protocol::GridPos{3, 4});
  spawn_node(w, "c1", "Notes", ProtocolNodeKind::Context);  // no status: not an agent
  board::EngineSnapshot snap;
  snap.board.agent_slugs = {{"a1", "cloudy"}, {"a2", ""}};
  w.insert_resource(std::move(snap));
  engine::runtime::HostRegistry hosts;
  hosts.by_agent["a2"] = engine::runtime::PeerId{5};
  w.insert_resource(std::move(hosts));
  auto agents = std::make_shared<vumo::runtime::AgentsSnapshot>();
  w.insert_resource(ApiAgentsPublisher{agents});

  publish_api_agents(w);
  auto first = agents->read();
  ASSERT_EQ(first->size(), 2u);
  const auto& cloud = (*first)[0];
  EXPECT_EQ(cloud.id, "a1");
  EXPECT_EQ(cloud.kind, "Cloud");
  EXPECT_EQ(cloud.status, "Active");
  EXPECT_EQ(cloud.gx, 3);
  EXPECT_EQ(cloud.slug, std::optional<std::string>("cloudy"));
  EXPECT_FALSE(cloud.hosted);
  const auto& tui = (*first)[1];
  EXPECT_EQ(tui.kind, "Tui");
  EXPECT_TRUE(tui.hosted);
  EXPECT_FALSE(tui.slug.has_value());  // an empty slug is none

  publish_api_agents(w);
  EXPECT_EQ(agents->read(), first);  // the same value, not a rewritten copy
  w.get_resource<engine::runtime::HostRegistry>()->by_agent.clear();
  publish_api_agents(w);
  EXPECT_NE(agents->read(), first);
  EXPECT_FALSE((*agents->read())[1].hosted);
}

// As a system sees it: a frame that changed nothing the lists show builds
// nothing, while a rename, a move, a despawn or a new host is published.
TEST(ApiPublishers, OnlyFramesThatChangedWhatTheListsShowRebuildThem) {
  ecs::World w;
  auto a = spawn_node(w, "a1", "Coder", ProtocolNodeKind::Agent);
  w.insert(a, protocol::AgentStatus::Idle);
  auto c = spawn_node(w, "c1", "Notes", ProtocolNodeKind::Context);
  w.insert_resource(board::EngineSnapshot{});
  w.insert_resource(engine::runtime::HostRegistry{});
  auto nodes = std::make_shared<vumo::runtime::NodesSnapshot>();
  auto agents = std::make_shared<vumo::runtime::AgentsSnapshot>();
  w.insert_resource(ApiNodesPublisher{nodes});
  w.insert_resource(ApiAgentsPublisher{agents});
  // One "frame": the publishers run, then the frame's tick passes.
  auto frame = [&] {
    const auto started = w.increment_change_tick();
    publish_api_nodes(w);
    publish_api_agents(w);
    w.set_last_run(started);
    w.increment_change_tick();
  };
  frame();
  ASSERT_EQ(nodes->read()->size(), 2u);
  auto n0 = nodes->read();
  auto a0 = agents->read();
  frame();
  EXPECT_EQ(nodes->read(), n0);
  EXPECT_EQ(agents->read(), a0);

  w.get_mut<protocol::NodeName>(c)->value = "Renamed";
  frame();
  EXPECT_EQ((*nodes->read())[1].name, "Renamed");
  w.insert(a, protocol::GridPos{7, 1});
  frame();
  EXPECT_EQ((*agents->read())[0].gx, 7);
  w.get_resource<engine::runtime::HostRegistry>()->by_agent["a1"] = engine::runtime::PeerId{3};
  frame();
  EXPECT_TRUE((*agents->read())[0].hosted);
  w.despawn(c);
  frame();
  EXPECT_EQ(nodes->read()->size(), 1u);
}

void spawn_wire(ecs::World& w, std::string from, std::string to, protocol::WireKind kind) {
  auto e = w.spawn();
  w.insert(e, protocol::WireLink{std::move(from), std::move(to)});
  w.insert(e, kind);
}

TEST(PublishDataGrants, WithoutAStoreNoWireGrantsAnything) {
  ecs::World w;
  spawn_wire(w, "a1", "d1", protocol::WireKind::DataAccess);
  ApiGrantsPublisher publisher{std::make_shared<vumo::runtime::GrantsSnapshot>()};
  w.insert_resource(publisher);
  publish_data_grants(w);
  EXPECT_TRUE(publisher.grants->read()->empty());
  EXPECT_FALSE(vumo::runtime::grants_allow_any(*publisher.grants->read(), "a1", "d1"));
}

TEST(PublishDataGrants, ValuesMergePerPairAndABadValueGrantsNothing) {
  using vumo::runtime::Scope;
  using vumo::runtime::ScopeGrant;
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("vumo-grants-" + std::to_string(rd()) + std::to_string(rd()));
  {
    std::array<uint8_t, 32> key{};
    key.fill(7);
    auto store = store::open_store(dir, key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(store.ok()) << store.error();
    const struct {
      const char* from;
      const char* to;
      const char* value;
    } edges[] = {{"a1", "d1", ""}, {"a2", "d2", "data:read"}, {"d2", "a2", "data:write"}, {"a3", "d3", "bogus"}};
    for (const auto& e : edges) ASSERT_TRUE(store::mirror_wire_edge(*store, e.from, e.to, "DataAccess", e.value, "test"));

    ecs::World w;
    std::vector<std::string> log;
    w.insert_resource(EngineLog{[&](LogLevel, std::string_view l) { log.emplace_back(l); }});
    w.insert_resource(*store);
    for (const auto& e : edges) spawn_wire(w, e.from, e.to, protocol::WireKind::DataAccess);
    spawn_wire(w, "a4", "d4", protocol::WireKind::Comms);
    spawn_wire(w, "a5", "d5", protocol::WireKind::DataAccess);  // not in the store: unscoped
    ApiGrantsPublisher publisher{std::make_shared<vumo::runtime::GrantsSnapshot>()};
    w.insert_resource(publisher);
    publish_data_grants(w);
    const auto first = publisher.grants->read();
    EXPECT_EQ(*first, (vumo::runtime::GrantsMap{{{"a1", "d1"}, ScopeGrant::All()},
                                                {{"a2", "d2"}, ScopeGrant::Only({Scope::kDataRead, Scope::kDataWrite})},
                                                {{"a3", "d3"}, ScopeGrant::Only()},
                                                {{"a5", "d5"}, ScopeGrant::All()}}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[engine] DataAccess wire a3 -> d3 value \"bogus\": " +
                          vumo::runtime::parse_perms("bogus").error().text() +
                          " — UNPARSEABLE permission value: treating as NO grant (fail closed); re-grant it with valid "
                          "perms");
    publish_data_grants(w);  // unchanged: no rewrite, no second warning
    EXPECT_EQ(publisher.grants->read(), first);
    EXPECT_EQ(log.size(), 1u);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vumo::engine::startup
