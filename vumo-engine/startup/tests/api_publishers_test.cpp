// The node and agent lists published for the API: what each entry carries,
// their order, and that an unchanged board writes nothing.

#include "vumo/engine/startup/api_publishers.hpp"

#include <gtest/gtest.h>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/runtime/runtime_resources.hpp"
#include "vumo/engine/startup/webhook_server_start.hpp"
#include "vumo/protocol/components.hpp"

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

}  // namespace
}  // namespace vumo::engine::startup
