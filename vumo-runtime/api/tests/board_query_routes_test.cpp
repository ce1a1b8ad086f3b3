// The board's read-only routes: nodes and agents from the published
// snapshots, wires and relations from the store, each scoped by who calls.

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <regex>
#include <unordered_set>

#include "board_test_fixture.hpp"

namespace vumo::runtime::api::board_test {
namespace {

std::vector<std::string> ids_of(const json& list) {
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry.at("id").get<std::string>());
  return ids;
}

// A: agent-a wired A→B (Comms), C→A (Comms), A→D (DataAccess); E stands apart.
void publish_board(Fixture& f) {
  f.api->nodes->replace({node("agent-a", "alpha", "Agent"), node("agent-b", "bravo", "Agent"),
                         node("agent-c", "charlie", "Agent"), node("table-d", "delta", "Table"),
                         node("agent-e", "echo", "Agent")});
  f.api->agents->replace(
      {agent("agent-a", "alpha"), agent("agent-b", "bravo"), agent("agent-c", "charlie"), agent("agent-e", "echo")});
  f.store->wires = {wire_row("agent-a", "agent-b", "Comms"), wire_row("agent-c", "agent-a", "Comms"),
                    wire_row("agent-a", "table-d", "DataAccess"), wire_row("agent-e", "agent-b", "Comms", "user-1")};
}

TEST(BoardQueryRoutes, AgentCallersSeeTheNodesTheyTouchAndTheAgentsTheyMayPrompt) {
  Fixture f;
  publish_board(f);
  const std::string cap = f.cap_token("agent-a");

  auto nodes = f.get("/api/v1/nodes", cap);
  ASSERT_EQ(nodes.status, 200) << nodes.body;
  EXPECT_EQ(ids_of(body_of(nodes).at("nodes")), (std::vector<std::string>{"agent-a", "agent-b", "agent-c", "table-d"}));

  auto agents = f.get("/api/v1/agents", cap);
  ASSERT_EQ(agents.status, 200) << agents.body;
  EXPECT_EQ(ids_of(body_of(agents).at("agents")), (std::vector<std::string>{"agent-a", "agent-b"}));

  // An agent whose own node is not (yet) published sees nothing of its own.
  auto ghost = f.get("/api/v1/nodes", f.cap_token("agent-x"));
  EXPECT_EQ(body_of(ghost).at("nodes"), json::array());
}

// Right after a start the published board may be a part of the board: a
// read waits until the engine is ready, and answers what it published then.
TEST(BoardQueryRoutes, ReadsWaitUntilTheEngineIsReady) {
  Fixture::Options options;
  options.readiness = std::make_shared<EngineReadiness>();
  options.reply_timeout = std::chrono::milliseconds(400);
  Fixture f(options);
  f.api->nodes->replace({node("agent-a", "alpha", "Agent")});  // halfway through the replay
  options.readiness->advance(EngineStage::kReplaying);

  // Waiting longer than the reply time-out, a read is told to come back.
  for (const char* path : {"/api/v1/nodes", "/api/v1/agents", "/api/v1/wires", "/api/v1/graph/g"}) {
    auto waited = f.get(path, kAdminKey);
    EXPECT_EQ(waited.status, 503) << path;
    EXPECT_EQ(body_of(waited), (json{{"error", "engine is replaying its chain"}})) << path;
    EXPECT_EQ(waited.headers["retry-after"], "1") << path;
  }

  std::vector<std::future<e2e::HttpResponse>> reads;
  for (const char* path : {"/api/v1/nodes", "/api/v1/agents", "/api/v1/wires"}) {
    reads.push_back(std::async(std::launch::async, [&f, path] { return f.get(path, kAdminKey); }));
  }
  EXPECT_EQ(reads[0].wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  publish_board(f);
  options.readiness->advance(EngineStage::kReady);
  const size_t sizes[] = {5, 4, 4};
  const char* lists[] = {"nodes", "agents", "wires"};
  for (size_t i = 0; i < reads.size(); ++i) {
    auto r = reads[i].get();
    ASSERT_EQ(r.status, 200) << lists[i] << " " << r.body;
    EXPECT_EQ(body_of(r).at(lists[i]).size(), sizes[i]) << lists[i];
  }
}

TEST(BoardQueryRoutes, WholeListsForTheAdminKeyEvenWithAnAgentClaim) {
  Fixture f;
  publish_board(f);
  for (const auto& headers :
       {bearer(kAdminKey), std::map<std::string, std::string>{{"Authorization", std::string("Bearer ") + kAdminKey},
                                                              {"x-vumo-agent", "agent-a"}}}) {
    auto nodes = e2e::http_request("GET", f.base + "/api/v1/nodes", {}, headers);
    ASSERT_EQ(nodes.status, 200);
    EXPECT_EQ(body_of(nodes).at("nodes").size(), 5u);
    auto agents = e2e::http_request("GET", f.base + "/api/v1/agents", {}, headers);
    EXPECT_EQ(body_of(agents).at("agents").size(), 4u);
  }
  auto wires = f.get("/api/v1/wires", kAdminKey);
  ASSERT_EQ(wires.status, 200);
  EXPECT_EQ(body_of(wires).at("wires").size(), 4u);
  // Members in name order; the agent record leaves out what it does not have.
  auto agents = f.get("/api/v1/agents", kAdminKey);
  EXPECT_NE(agents.body.find(
                R"({"gx":0,"gy":0,"hosted":false,"id":"agent-a","kind":"Cloud","name":"alpha","status":"Idle"})"),
            std::string::npos)
      << agents.body;
}

// What the routes answered when they serialised the list at each request:
// the answers from the published text must be these bytes exactly.
template <class Info>
std::string serialised_answer(const char* member, std::vector<Info> list, const std::unordered_set<std::string>* keep) {
  if (keep) std::erase_if(list, [&](const Info& e) { return !keep->contains(e.id); });
  return write_json(json{{member, list_json(list)}});
}

// A thousand nodes and agents, with the awkward texts (quotes, escapes, bytes
// that are not UTF-8, optional members), answered to the admin key, an agent
// and a user, before and after the engine-side edits a frame makes.
TEST(BoardQueryRoutes, ListAnswersAreTheSerialisedListsOnAThousandNodes) {
  Fixture f;
  std::vector<NodeInfo> nodes;
  std::vector<AgentInfo> agents;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = fmt::format("n-{:04}", i);
    NodeInfo n = node(id, i % 7 == 0 ? "quote \"" + id + "\" \\ \n" : "node " + id, i % 3 ? "Agent" : "Graph");
    if (i % 3 == 0) n.graph_query = "SELECT * FROM t WHERE x = " + std::to_string(i);
    if (i % 11 == 0) n.endpoint_auth = EndpointAuth::kWired;
    if (i == 500) n.name = "bad \xff\xfe bytes";
    nodes.push_back(n);
    AgentInfo a = agent(id, n.name);
    a.gx = i;
    a.gy = -i;
    if (i % 2) a.model = "model-" + std::to_string(i % 5);
    if (i % 5 == 0) a.slug = "slug-" + id;
    agents.push_back(a);
  }
  // Nothing published yet: the empty lists, as before.
  EXPECT_EQ(f.get("/api/v1/nodes", kAdminKey).body, R"({"nodes":[]})");
  EXPECT_EQ(f.get("/api/v1/agents", kAdminKey).body, R"({"agents":[]})");
  for (int i = 1; i < 1000; i += 37) f.store->wires.push_back(wire_row("n-0007", fmt::format("n-{:04}", i), "Comms"));
  f.store->wires.push_back(wire_row("n-0900", "n-0007", "Comms"));
  f.api->nodes->replace(nodes);
  f.api->agents->replace(agents);

  const std::string cap = f.cap_token("n-0007");
  const std::string user = f.session(principals::PrincipalKind::kUser, "user-1");
  auto expect_answers = [&](const char* when) {
    SCOPED_TRACE(when);
    std::unordered_set<std::string> touching{"n-0007", "n-0900"};
    std::unordered_set<std::string> promptable{"n-0007"};
    for (int i = 1; i < 1000; i += 37) {
      touching.insert(fmt::format("n-{:04}", i));
      promptable.insert(fmt::format("n-{:04}", i));
    }
    const std::unordered_set<std::string> none;
    const auto& now_nodes = *f.api->nodes->read();
    const auto& now_agents = *f.api->agents->read();
    EXPECT_EQ(f.get("/api/v1/nodes", kAdminKey).body, serialised_answer("nodes", now_nodes, nullptr));
    EXPECT_EQ(f.get("/api/v1/agents", kAdminKey).body, serialised_answer("agents", now_agents, nullptr));
    EXPECT_EQ(f.get("/api/v1/nodes", cap).body, serialised_answer("nodes", now_nodes, &touching));
    EXPECT_EQ(f.get("/api/v1/agents", cap).body, serialised_answer("agents", now_agents, &promptable));
    EXPECT_EQ(f.get("/api/v1/nodes", user).body, serialised_answer("nodes", now_nodes, &none));
    EXPECT_EQ(f.get("/api/v1/agents", user).body, serialised_answer("agents", now_agents, &none));
  };
  expect_answers("published whole");

  // A frame's edits: moves and a status in place, a rename, a removal, an
  // entry added, and a second entry under an id already listed.
  f.api->agents->edit([](std::vector<AgentInfo>& list) {
    list[38].gx = 4000;
    list[75].status = "Working";
    list[76].model.reset();
    list.erase(list.begin() + 112);
    list.push_back(agent("n-1000", "late"));
    AgentInfo twin = list[0];
    twin.name = "twin";
    list.push_back(std::move(twin));
  });
  const auto held = f.api->nodes->read();  // a reader holding the list: the edit goes to a copy
  f.api->nodes->edit([](std::vector<NodeInfo>& list) {
    list[1].name = "renamed";
    list[3].graph_query.reset();
    list.erase(list.begin() + 38);
  });
  EXPECT_EQ(held->size(), 1000u);
  expect_answers("after edits");
  f.api->nodes->replace({});
  expect_answers("emptied");
}

TEST(BoardQueryRoutes, UserSessionsSeeNoNodesOrAgentsOnlyTheirWiresAndNoRelations) {
  Fixture f;
  publish_board(f);
  f.store->relations = {RelationRow{"doc-1", "doc-2", "api", "c1", 7}};
  const std::string user = f.session(principals::PrincipalKind::kUser, "user-1");

  EXPECT_EQ(body_of(f.get("/api/v1/nodes", user)).at("nodes"), json::array());
  EXPECT_EQ(body_of(f.get("/api/v1/agents", user)).at("agents"), json::array());
  // A user's wires are those with its principal id at an end; having drawn
  // one (created_by) does not count.
  f.store->wires.push_back(wire_row("agent-b", "user-1", "Comms"));
  auto wires = f.get("/api/v1/wires", user);
  ASSERT_EQ(wires.status, 200);
  EXPECT_EQ(body_of(wires).at("wires"),
            (json::array(
                {{{"from", "agent-b"}, {"to", "user-1"}, {"kind", "Comms"}, {"value", ""}, {"created_by", "api"}}})));
  auto relations = f.get("/api/v1/relations", user);
  EXPECT_EQ(relations.status, 403);
  EXPECT_EQ(body_of(relations).at("route"), "relations");

  // The agent's wires are those with its id at either end; relations are unscoped.
  auto agent_wires = f.get("/api/v1/wires", f.cap_token("agent-a"));
  EXPECT_EQ(body_of(agent_wires).at("wires").size(), 3u);
  auto agent_relations = f.get("/api/v1/relations", f.cap_token("agent-a"));
  ASSERT_EQ(agent_relations.status, 200);
  EXPECT_EQ(
      body_of(agent_relations).at("relations"),
      (json::array({{{"from", "doc-1"}, {"to", "doc-2"}, {"created_by", "api"}, {"corr", "c1"}, {"created_at", 7}}})));
}

TEST(BoardQueryRoutes, WithoutTheStoreAnAgentIsScopedToItselfAndTheDataRoutesAre503) {
  Fixture f(Fixture::Options{.with_store = false});
  publish_board(f);
  const std::string cap = f.cap_token("agent-a");
  auto nodes = f.get("/api/v1/nodes", cap);
  ASSERT_EQ(nodes.status, 200);
  EXPECT_EQ(ids_of(body_of(nodes).at("nodes")), (std::vector<std::string>{"agent-a"}));
  auto agents = f.get("/api/v1/agents", cap);
  EXPECT_EQ(ids_of(body_of(agents).at("agents")), (std::vector<std::string>{"agent-a"}));
  EXPECT_EQ(f.lines_containing("[VUMO] /api/v1/nodes: data API off; scoping agent 'agent-a' to self"), 1u);
  EXPECT_EQ(f.lines_containing("[VUMO] /api/v1/agents: data API off; scoping agent 'agent-a' to self"), 1u);

  for (const char* path : {"/api/v1/wires", "/api/v1/relations"}) {
    auto r = f.get(path, kAdminKey);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(body_of(r).at("error"), "data API unavailable (database failed to open — engine is degraded)");
  }
}

TEST(BoardQueryRoutes, FailingListings) {
  Fixture f;
  publish_board(f);
  f.store->wires_error = "disk on fire";
  f.store->relations_error = "index gone";

  // Scoping falls back to the agent itself.
  auto nodes = f.get("/api/v1/nodes", f.cap_token("agent-a"));
  ASSERT_EQ(nodes.status, 200);
  EXPECT_EQ(ids_of(body_of(nodes).at("nodes")), (std::vector<std::string>{"agent-a"}));
  EXPECT_EQ(
      f.lines_containing("[VUMO] /api/v1/nodes: wires unavailable (disk on fire); scoping agent 'agent-a' to self"),
      1u);

  const struct {
    const char* path;
    const char* text;
    const char* detail;
  } cases[] = {{"/api/v1/wires", "wires could not be listed", "disk on fire"},
               {"/api/v1/relations", "relations could not be listed", "index gone"}};
  for (const auto& c : cases) {
    auto r = f.get(c.path, kAdminKey);
    EXPECT_EQ(r.status, 500) << c.path;
    const json body = body_of(r);
    EXPECT_EQ(body.at("error"), c.text);
    EXPECT_EQ(body.at("code"), "runtime.webhook.error");
    const std::string incident = body.at("incident").get<std::string>();
    EXPECT_TRUE(std::regex_match(incident, std::regex("inc_[0-9a-f]{16}"))) << incident;
    EXPECT_EQ(r.body.find(c.detail), std::string::npos) << "the detail stays in the log";
    EXPECT_EQ(f.lines_containing("incident=" + incident), 1u);
    EXPECT_EQ(f.lines_containing(c.detail), c.path == std::string("/api/v1/wires") ? 2u : 1u);
  }
}

TEST(BoardQueryRoutes, RefusalsBeforeAnyListing) {
  Fixture f;
  publish_board(f);
  f.api->strict_agent = true;
  const std::string cap = f.cap_token("agent-a");
  const std::map<std::string, std::string> disagreeing{{"Authorization", "Bearer " + cap}, {"x-vumo-agent", "bravo"}};
  const struct {
    const char* path;
    std::map<std::string, std::string> headers;
    long status;
    const char* error;
  } cases[] = {
      {"/api/v1/nodes", {}, 401, "unauthorized"},
      {"/api/v1/agents", bearer("wrong-key"), 401, "unauthorized"},
      {"/api/v1/wires", {}, 401, "unauthorized"},
      {"/api/v1/relations", bearer("mint_whatever"), 401, "unauthorized"},
      {"/api/v1/nodes", disagreeing, 403, "agent identity mismatch"},
      {"/api/v1/agents", disagreeing, 403, "agent identity mismatch"},
      {"/api/v1/wires", disagreeing, 403, "agent identity mismatch"},
  };
  for (const auto& c : cases) {
    auto r = e2e::http_request("GET", f.base + c.path, {}, c.headers);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(body_of(r), (json{{"error", c.error}})) << c.path;
  }

  Fixture off(Fixture::Options{.with_api = false});
  const struct {
    const char* path;
    const char* error;
  } disabled[] = {{"/api/v1/nodes", "prompt API not enabled"},
                  {"/api/v1/agents", "prompt API not enabled"},
                  {"/api/v1/wires", "data API not enabled"},
                  {"/api/v1/relations", "data API not enabled"}};
  for (const auto& c : disabled) {
    auto r = off.get(c.path, kAdminKey);
    EXPECT_EQ(r.status, 404) << c.path;
    EXPECT_EQ(body_of(r), (json{{"error", c.error}})) << c.path;
  }
}

}  // namespace
}  // namespace vumo::runtime::api::board_test
