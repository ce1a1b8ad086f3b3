// The node and agent lists published for the API: what each entry carries,
// their order, and that an unchanged board writes nothing.

#include "vumo/engine/startup/api_publishers.hpp"

#include <gtest/gtest.h>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/startup/api_server_start.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/principals/scopes.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <tuple>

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
  EXPECT_EQ(nodes[0].endpoint_auth, vumo::runtime::api::EndpointAuth::kWired);
  EXPECT_EQ(nodes[1].endpoint_auth, vumo::runtime::api::EndpointAuth::kPublic);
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
  engine::agents::HostRegistry hosts;
  hosts.by_agent["a2"] = engine::agents::PeerId{5};
  w.insert_resource(std::move(hosts));
  auto agents = std::make_shared<vumo::runtime::api::AgentsSnapshot>();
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
  w.get_resource<engine::agents::HostRegistry>()->by_agent.clear();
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
  w.insert_resource(engine::agents::HostRegistry{});
  auto nodes = std::make_shared<vumo::runtime::api::NodesSnapshot>();
  auto agents = std::make_shared<vumo::runtime::api::AgentsSnapshot>();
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
  w.get_resource<engine::agents::HostRegistry>()->by_agent["a1"] = engine::agents::PeerId{3};
  frame();
  EXPECT_TRUE((*agents->read())[0].hosted);
  w.despawn(c);
  frame();
  EXPECT_EQ(nodes->read()->size(), 1u);
}

// The publishers keep their lists in step with the board one entity at a
// time; whatever the board went through, what they hold must be what a full
// build gives now, and a list a reader took must stay as it was.
class IncrementalLists : public ::testing::Test {
 protected:
  void SetUp() override {
    w.insert_resource(board::EngineSnapshot{});
    w.insert_resource(engine::agents::HostRegistry{});
    w.insert_resource(ApiNodesPublisher{nodes});
    w.insert_resource(ApiAgentsPublisher{agents});
  }

  ecs::Entity spawn_agent(std::string id, std::string name) {
    auto e = spawn_node(w, std::move(id), std::move(name), ProtocolNodeKind::Agent);
    w.insert(e, protocol::AgentStatus::Idle, protocol::GridPos{1, 1});
    return e;
  }

  void frame() {
    const auto started = w.increment_change_tick();
    publish_api_nodes(w);
    publish_api_agents(w);
    w.set_last_run(started);
    w.increment_change_tick();
  }

  static auto fields(const vumo::runtime::api::NodeInfo& n) {
    return std::make_tuple(n.id, n.name, n.kind, n.graph_query, static_cast<int>(n.endpoint_auth));
  }
  static auto fields(const vumo::runtime::api::AgentInfo& a) {
    return std::make_tuple(a.id, a.name, a.kind, a.status, a.hosted, a.gx, a.gy, a.model, a.harness, a.slug);
  }
  template <class T>
  static std::vector<decltype(fields(std::declval<T>()))> rows(const std::vector<T>& list) {
    std::vector<decltype(fields(std::declval<T>()))> out;
    for (const auto& item : list) out.push_back(fields(item));
    return out;
  }

  // The answer text of a published value, byte for byte a full write of its
  // entries, each entry's span over its own text.
  template <class List>
  static void expect_full_text(const List& published, const std::string& step) {
    const auto value = published.read_with_text();
    const auto& text = value->text();
    EXPECT_EQ(text.array, vumo::runtime::api::write_json(vumo::runtime::api::list_json(value->list))) << step;
    ASSERT_EQ(text.spans.size(), value->list.size()) << step;
    for (size_t i = 0; i < value->list.size(); ++i) {
      EXPECT_EQ(text.array.substr(text.spans[i].first, text.spans[i].second),
                vumo::runtime::api::write_json(vumo::runtime::api::to_json_value(value->list[i])))
          << step << ", entry " << i;
    }
  }

  // Runs a frame and checks both lists against a full build, and that the
  // lists readers held before the frame did not change under them; with
  // `ask_text`, also the text each list answers with (asked for or not, the
  // next text must be right: edits between two texts pile up).
  void frame_and_compare(const std::string& step, bool ask_text = true) {
    const auto held_nodes = nodes->read();
    const auto held_agents = agents->read();
    const auto nodes_before = rows(*held_nodes);
    const auto agents_before = rows(*held_agents);
    frame();
    EXPECT_EQ(rows(*nodes->read()), rows(build_api_nodes(w))) << "after: " << step;
    EXPECT_EQ(rows(*agents->read()), rows(build_api_agents(w))) << "after: " << step;
    EXPECT_EQ(rows(*held_nodes), nodes_before) << "a held node list changed: " << step;
    EXPECT_EQ(rows(*held_agents), agents_before) << "a held agent list changed: " << step;
    if (!ask_text) return;
    expect_full_text(*nodes, "node text after: " + step);
    expect_full_text(*agents, "agent text after: " + step);
  }

  ecs::World w;
  std::shared_ptr<vumo::runtime::api::NodesSnapshot> nodes = std::make_shared<vumo::runtime::api::NodesSnapshot>();
  std::shared_ptr<vumo::runtime::api::AgentsSnapshot> agents = std::make_shared<vumo::runtime::api::AgentsSnapshot>();
};

TEST_F(IncrementalLists, EqualAFullBuildAfterEachKindOfChange) {
  std::map<std::string, ecs::Entity> e;
  for (const char* id : {"a2", "a4", "a6"}) e[id] = spawn_agent(id, std::string("Agent ") + id);
  e["g1"] = spawn_node(w, "g1", "Graph", ProtocolNodeKind::Graph);
  e["p1"] = spawn_node(w, "p1", "Endpoint", ProtocolNodeKind::Endpoint);
  frame_and_compare("the first build");
  ASSERT_EQ(agents->read()->size(), 3u);

  auto* hosts = w.get_resource<engine::agents::HostRegistry>();
  auto slugs = [&]() -> core::TextMap& { return w.get_resource<board::EngineSnapshot>()->board.agent_slugs; };
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"spawn between two ids", [&] { e["a3"] = spawn_agent("a3", "Three"); }},
      {"spawn first and last",
       [&] {
         e["a0"] = spawn_agent("a0", "Zero");
         e["a9"] = spawn_agent("a9", "Nine");
       }},
      {"move", [&] { w.get_mut<protocol::GridPos>(e["a4"])->x = 40; }},
      {"move by insert",
       [&] {
         w.insert(e["a2"], protocol::GridPos{-3, 8});
       }},
      {"rename", [&] { w.get_mut<protocol::NodeName>(e["a6"])->value = "Renamed"; }},
      {"status", [&] { w.insert(e["a3"], protocol::AgentStatus::Active); }},
      {"kind", [&] { w.insert(e["a9"], protocol::AgentKind::Cloud); }},
      {"model and harness", [&] { w.insert(e["a4"], protocol::AgentModel{"m1"}, protocol::AgentHarness{"h1"}); }},
      {"model removed", [&] { w.remove<protocol::AgentModel>(e["a4"]); }},
      {"position removed", [&] { w.remove<protocol::GridPos>(e["a2"]); }},
      {"hosted", [&] { hosts->by_agent["a3"] = engine::agents::PeerId{2}; }},
      {"host gone", [&] { hosts->by_agent.clear(); }},
      {"slug", [&] { slugs()["a6"] = "renamed"; }},
      {"slug emptied", [&] { slugs()["a6"] = ""; }},
      {"slug of another agent", [&] { slugs()["a0"] = "zero"; }},
      {"snapshot removed", [&] { w.remove_resource<board::EngineSnapshot>(); }},
      {"snapshot back", [&] { w.insert_resource(board::EngineSnapshot{}).board.agent_slugs["a9"] = "nine"; }},
      {"re-id moves it in the order", [&] { w.get_mut<protocol::NodeId>(e["a0"])->value = "a5"; }},
      {"status removed: no longer an agent", [&] { w.remove<protocol::AgentStatus>(e["a3"]); }},
      {"status back", [&] { w.insert(e["a3"], protocol::AgentStatus::Waiting); }},
      {"name removed: in neither list", [&] { w.remove<protocol::NodeName>(e["a2"]); }},
      {"id removed", [&] { w.remove<protocol::NodeId>(e["a9"]); }},
      {"id back", [&] { w.insert(e["a9"], protocol::NodeId{"a9"}); }},
      {"despawn", [&] { w.despawn(e["a6"]); }},
      {"despawn and spawn into the freed index",
       [&] {
         w.despawn(e["a4"]);
         e["a4"] = spawn_agent("a1", "Reused");
       }},
      {"despawn, spawn and despawn again in one frame",
       [&] {
         w.despawn(e["a4"]);
         w.despawn(spawn_agent("a7", "Brief"));
         e["a4"] = spawn_agent("a8", "Third");
       }},
      {"two entities with one id", [&] { e["dup"] = spawn_agent("a3", "Second a3"); }},
      {"the other of the two moves", [&] { w.get_mut<protocol::GridPos>(e["a3"])->y = -1; }},
      {"graph query", [&] { w.insert(e["g1"], protocol::PortalAggregate{"count(*)"}); }},
      {"graph query blank", [&] { w.get_mut<protocol::PortalAggregate>(e["g1"])->value = "  "; }},
      {"endpoint wired", [&] { w.insert(e["p1"], board::EndpointAuthMode{"wired"}); }},
      {"endpoint mode removed", [&] { w.remove<board::EndpointAuthMode>(e["p1"]); }},
      {"node kind", [&] { w.insert(e["g1"], protocol::NodeKindTag{ProtocolNodeKind::Context}); }},
      {"nothing", [] {}},
      {"despawn all agents",
       [&] {
         for (const char* id : {"a0", "a2", "a3", "a4", "a9", "dup"}) w.despawn(e[id]);
       }},
  };
  for (const auto& s : steps) {
    s.change();
    frame_and_compare(s.step);
  }
  EXPECT_TRUE(agents->read()->empty());
  EXPECT_EQ(nodes->read()->size(), 2u);
}

// Many changes at random, several per frame: any missed or doubled entry
// shows as a difference from the full build.
TEST_F(IncrementalLists, EqualAFullBuildAfterRandomFrames) {
  std::mt19937 rng(16);
  std::vector<ecs::Entity> live;
  auto pick = [&]() -> ecs::Entity { return live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng)]; };
  auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int i = 0; i < 40; ++i) live.push_back(spawn_agent(fmt::format("n{:03}", i), "Agent"));
  frame_and_compare("the first build");
  for (int f = 0; f < 150; ++f) {
    const int changes = roll(6);
    for (int c = 0; c < changes; ++c) {
      if (live.size() < 5) live.push_back(spawn_agent(fmt::format("n{:03}", roll(60)), "Respawned"));
      const ecs::Entity e = pick();
      switch (roll(9)) {
        case 0:
          live.push_back(spawn_agent(fmt::format("n{:03}", roll(60)), "New"));
          break;
        case 1:
          w.despawn(e);
          std::erase(live, e);
          break;
        case 2:
          w.insert(e, protocol::GridPos{roll(50), roll(50)});
          break;
        case 3:
          w.get_mut<protocol::NodeName>(e)->value = fmt::format("Name {}", roll(5));
          break;
        case 4:
          w.insert(e, static_cast<protocol::AgentStatus>(roll(5)));
          break;
        case 5:
          roll(2) ? (void)w.insert(e, protocol::AgentModel{"m"}) : (void)w.remove<protocol::AgentModel>(e);
          break;
        case 6:
          w.get_mut<protocol::NodeId>(e)->value = fmt::format("n{:03}", roll(60));
          break;
        case 7: {
          auto& hosted = w.get_resource<engine::agents::HostRegistry>()->by_agent;
          const auto id = fmt::format("n{:03}", roll(60));
          roll(2) ? (void)(hosted[id] = engine::agents::PeerId{1}) : (void)hosted.erase(id);
          break;
        }
        default:
          w.get_resource<board::EngineSnapshot>()->board.agent_slugs[fmt::format("n{:03}", roll(60))] =
              roll(2) ? "slug" : "";
      }
    }
    // Some frames' lists are never answered from: their edits reach the
    // text of a later frame together.
    frame_and_compare(fmt::format("random frame {}", f), f % 3 == 0);
    if (HasFailure()) return;
  }
}

void spawn_wire(ecs::World& w, std::string from, std::string to, protocol::WireKind kind) {
  auto e = w.spawn();
  w.insert(e, protocol::WireLink{std::move(from), std::move(to)});
  w.insert(e, kind);
}

TEST(PublishDataGrants, WithoutAStoreNoWireGrantsAnything) {
  ecs::World w;
  spawn_wire(w, "a1", "d1", protocol::WireKind::DataAccess);
  ApiGrantsPublisher publisher{std::make_shared<vumo::runtime::api::GrantsSnapshot>()};
  w.insert_resource(publisher);
  publish_data_grants(w);
  EXPECT_TRUE(publisher.grants->read()->empty());
  EXPECT_FALSE(vumo::runtime::api::grants_allow_any(*publisher.grants->read(), "a1", "d1"));
}

TEST(PublishDataGrants, ValuesMergePerPairAndABadValueGrantsNothing) {
  using vumo::runtime::principals::Scope;
  using vumo::runtime::principals::ScopeGrant;
  std::random_device rd;
  const auto dir =
      std::filesystem::temp_directory_path() / ("vumo-grants-" + std::to_string(rd()) + std::to_string(rd()));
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
    for (const auto& e : edges)
      ASSERT_TRUE(store::mirror_wire_edge(*store, e.from, e.to, "DataAccess", e.value, "test"));

    ecs::World w;
    std::vector<std::string> log;
    w.insert_resource(EngineLog{[&](LogLevel, std::string_view l) { log.emplace_back(l); }});
    w.insert_resource(*store);
    for (const auto& e : edges) spawn_wire(w, e.from, e.to, protocol::WireKind::DataAccess);
    spawn_wire(w, "a4", "d4", protocol::WireKind::Comms);
    spawn_wire(w, "a5", "d5", protocol::WireKind::DataAccess);  // not in the store: unscoped
    ApiGrantsPublisher publisher{std::make_shared<vumo::runtime::api::GrantsSnapshot>()};
    w.insert_resource(publisher);
    publish_data_grants(w);
    const auto first = publisher.grants->read();
    EXPECT_EQ(*first,
              (vumo::runtime::api::GrantsMap{{{"a1", "d1"}, ScopeGrant::All()},
                                             {{"a2", "d2"}, ScopeGrant::Only({Scope::kDataRead, Scope::kDataWrite})},
                                             {{"a3", "d3"}, ScopeGrant::Only()},
                                             {{"a5", "d5"}, ScopeGrant::All()}}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[engine] DataAccess wire a3 -> d3 value \"bogus\": " +
                          vumo::runtime::principals::parse_perms("bogus").error().text() +
                          " — UNPARSEABLE permission value: treating as NO grant (fail closed); re-grant it with valid "
                          "perms");
    publish_data_grants(w);  // unchanged: no rewrite, no second warning
    EXPECT_EQ(publisher.grants->read(), first);
    EXPECT_EQ(log.size(), 1u);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

core::AgentNode email_record(std::string id, std::optional<std::string> template_id,
                             std::optional<std::string> default_to = std::nullopt,
                             std::optional<std::string> from_name = std::nullopt) {
  core::AgentNode n;
  n.id = id;
  n.name = "Mail " + id;
  n.template_id = std::move(template_id);
  n.email_default_to = std::move(default_to);
  n.email_from_name = std::move(from_name);
  return n;
}

using Tool = vumo::runtime::api::ApiEmailTool;

TEST(PublishEmailTools, ToolsAreTheBoardsEmailRecordsInIdOrder) {
  using std::nullopt;
  const struct {
    const char* what;
    std::vector<core::AgentNode> records;
    std::vector<Tool> tools;
  } cases[] = {
      {"other templates are no tools",
       {email_record("a", nullopt), email_record("b", "builtin-context"), email_record("c", "Builtin-Email"),
        email_record("d", " builtin-email"), email_record("e", "builtin-emails"), email_record("f", "builtin-email")},
       {{"f", "Mail f", nullopt, nullopt}}},
      {"blank settings are dropped, others kept as written",
       {email_record("m1", "builtin-email", "  ", "\t\n"), email_record("m2", "builtin-email", "", ""),
        email_record("m3", "builtin-email", " ops@example.org ", " Bot ")},
       {{"m1", "Mail m1", nullopt, nullopt},
        {"m2", "Mail m2", nullopt, nullopt},
        {"m3", "Mail m3", " ops@example.org ", " Bot "}}},
      {"ordered by the bytes of the id, a prefix first",
       {email_record("m2", "builtin-email"), email_record("m10", "builtin-email"), email_record("m", "builtin-email"),
        email_record("M9", "builtin-email")},
       {{"M9", "Mail M9", nullopt, nullopt},
        {"m", "Mail m", nullopt, nullopt},
        {"m10", "Mail m10", nullopt, nullopt},
        {"m2", "Mail m2", nullopt, nullopt}}},
      {"a board without one", {email_record("a", nullopt)}, {}},
  };
  for (const auto& c : cases) {
    core::GridSnapshot board;
    board.agents = c.records;
    EXPECT_EQ(build_email_tools(board), c.tools) << c.what;
  }
}

TEST(PublishEmailTools, ListIsRewrittenOnlyWhenTheBoardsNodesChanged) {
  ecs::World w;
  auto tools = std::make_shared<vumo::runtime::api::EmailToolsSnapshot>();
  publish_email_tools(w);  // neither publisher nor snapshot: nothing
  w.insert_resource(vumo::runtime::api::ApiEmailToolsPublisher{tools});
  publish_email_tools(w);  // no snapshot: nothing
  const auto empty = tools->read();

  board::EngineSnapshot snap;
  snap.board.agents = {email_record("m1", "builtin-email", "ops@example.org"), email_record("a1", std::nullopt)};
  w.insert_resource(std::move(snap));
  auto mail = spawn_node(w, "m1", "Mail m1", ProtocolNodeKind::Tool);
  spawn_node(w, "a1", "Mail a1", ProtocolNodeKind::Agent);
  auto& records = w.get_resource<board::EngineSnapshot>()->board.agents;
  auto frame = [&] {
    const auto started = w.increment_change_tick();
    publish_email_tools(w);
    w.set_last_run(started);
    w.increment_change_tick();
  };

  frame();
  const auto first = tools->read();
  EXPECT_NE(first, empty);
  EXPECT_EQ(*first, (std::vector<Tool>{{"m1", "Mail m1", "ops@example.org", std::nullopt}}));
  frame();
  EXPECT_EQ(tools->read(), first) << "an idle frame swapped the list";

  // Touched components whose records show the same: looked at, not swapped.
  w.get_mut<protocol::NodeName>(mail)->value = "Mail m1";
  frame();
  EXPECT_EQ(tools->read(), first);

  // A rename reaches the record and the component together.
  records[0].name = "Outbox";
  w.get_mut<protocol::NodeName>(mail)->value = "Outbox";
  frame();
  EXPECT_EQ(*tools->read(), (std::vector<Tool>{{"m1", "Outbox", "ops@example.org", std::nullopt}}));

  // A node placed from the template, and one taken off the board.
  records.push_back(email_record("m0", "builtin-email", std::nullopt, "Bot"));
  spawn_node(w, "m0", "Mail m0", ProtocolNodeKind::Tool);
  frame();
  EXPECT_EQ(*tools->read(), (std::vector<Tool>{{"m0", "Mail m0", std::nullopt, "Bot"},
                                               {"m1", "Outbox", "ops@example.org", std::nullopt}}));
  records.erase(records.begin());
  w.despawn(mail);
  frame();
  EXPECT_EQ(*tools->read(), (std::vector<Tool>{{"m0", "Mail m0", std::nullopt, "Bot"}}));

  // A list someone else wrote is put right at the next frame.
  tools->replace({});
  frame();
  EXPECT_EQ(*tools->read(), (std::vector<Tool>{{"m0", "Mail m0", std::nullopt, "Bot"}}));
}

}  // namespace
}  // namespace vumo::engine::startup
