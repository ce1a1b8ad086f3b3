// The API's board changes on a real engine: placement with its capacity and
// hosting refusals, wires and grants with their route families, agent start
// and stop without a connected client, data writes that bring their dataset
// onto the board, and the break-glass notice in the chain.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "unix_socket.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

// a1 "Planner", a context node c1 "Notes" and a table t1 "Results".
const std::string kBoard = snapshot_node("a1", "Planner", 0) + snapshot_node("c1", "Notes", 8, "builtin-context") +
                           snapshot_node("t1", "Results", 12, "builtin-table");

class ApiDrainsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(data.path() / "snapshot.toml") << kBoard;
    start();
  }
  void start() {
    auto env = isolated_engine_env(data);
    env["JAXO_MAX_AGENTS"] = "3";
    engine = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    const int port = api_port(*engine);
    ASSERT_NE(port, 0) << engine->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine->stderr_text();
  }
  void TearDown() override {
    if (!engine) return;
    engine->kill_now(SIGTERM);
    engine->wait_exit(30s);
  }
  void restart() {
    TearDown();
    start();
  }

  HttpResponse post(const std::string& path, const json& body) {
    return http_request("POST", base + path, body.dump(), admin());
  }
  // The chain's events of `kind`, waiting for the flush that writes them.
  std::vector<json> events_of(const std::string& kind, size_t at_least = 1) {
    std::vector<json> out;
    for (int i = 0; i < 200 && out.size() < at_least; ++i) {
      out.clear();
      std::ifstream in(data.path() / "events.jsonl");
      for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        auto e = json::parse(line);
        if (e["kind"] == kind) out.push_back(std::move(e));
      }
      if (out.size() < at_least) std::this_thread::sleep_for(25ms);
    }
    return out;
  }
  bool node_listed(const std::string& id) {
    for (int i = 0; i < 200; ++i) {
      auto listed = http_request("GET", base + "/api/v1/nodes", {}, admin());
      if (listed.status == 200 && listed.body.find("\"" + id + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  TempDir data;
  TempDir logs;
  std::string base;
  std::unique_ptr<Child> engine;
};

TEST_F(ApiDrainsE2e, BreakGlassNoticesReachTheLogAndTheChain) {
  ASSERT_TRUE(engine->wait_for_output("break-glass socket at", 20s)) << engine->stderr_text();
  std::string reset = unix_request(data.path() / "breakglass.sock", "auth-reset\n");
  EXPECT_EQ(reset.rfind("ok", 0), 0u) << reset;
  EXPECT_TRUE(engine->wait_for_output("[engine] auth.breakglass: auth reset: ", 10s)) << engine->stderr_text();
  EXPECT_EQ(events_of("auth.breakglass").size(), 1u);
}

TEST_F(ApiDrainsE2e, PlacementAnswersCapacityHostingAndTheFirstPrompt) {
  auto context = post("/api/v1/place", {{"name", "Ideas"}, {"node_kind", "context"}, {"gx", 20}, {"gy", 20}});
  ASSERT_EQ(context.status, 200) << context.body;
  const json placed = json::parse(context.body);
  EXPECT_EQ(placed["status"], "placed");
  EXPECT_EQ(placed["slug"], placed["id"]);
  EXPECT_TRUE(node_listed(placed["id"].get<std::string>()));

  auto tui = post("/api/v1/place", {{"name", "Term"}, {"prompt", "hi"}, {"runtime", "tui"}});
  EXPECT_EQ(tui.status, 409) << tui.body;
  EXPECT_NE(tui.body.find("no local host available to run a TUI agent"), std::string::npos) << tui.body;

  auto cloud =
      post("/api/v1/place", {{"name", "Scout"}, {"prompt", "look around"}, {"runtime", "cloud"}, {"budget", 500}});
  ASSERT_EQ(cloud.status, 200) << cloud.body;
  const std::string scout = json::parse(cloud.body)["id"];
  auto spawned = events_of("agent.spawned");
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0]["payload"]["parent"], "root");
  EXPECT_EQ(spawned[0]["payload"]["child"], scout);
  EXPECT_EQ(spawned[0]["actor"]["type"], "System");
  auto routed = events_of("prompt.routed");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0]["payload"]["from"], "system");
  EXPECT_EQ(routed[0]["payload"]["to_agent_id"], scout);

  // Planner and Scout count; one more fits, the next does not.
  auto second = post("/api/v1/place", {{"name", "Scout2"}, {"prompt", "more"}, {"runtime", "cloud"}});
  EXPECT_EQ(second.status, 200) << second.body;
  auto full = post("/api/v1/place", {{"name", "Scout3"}, {"prompt", "more"}, {"runtime", "cloud"}});
  EXPECT_EQ(full.status, 429) << full.body;
  EXPECT_NE(full.body.find("swarm at capacity (3/3 agents)"), std::string::npos) << full.body;

  auto start_cloud = post("/api/v1/agent/" + scout + "/start", json::object());
  EXPECT_EQ(start_cloud.status, 422) << start_cloud.body;
}

// One rule for names: a control character is refused at the door, and
// every other character comes back from a restart as it went in.
TEST_F(ApiDrainsE2e, NodeNamesRefuseControlCharactersAndKeepAllElseThroughARestart) {
  const std::string refused[] = {std::string("a\0b", 3), "line\nbreak", "tab\there", "del\x7f", "next\xc2\x85line"};
  for (const auto& name : refused) {
    const json bodies[] = {{{"name", name}, {"node_kind", "context"}, {"gx", 30}, {"gy", 30}},
                           {{"name", name}, {"prompt", "hi"}, {"runtime", "cloud"}}};
    for (const auto& body : bodies) {
      auto r = post("/api/v1/place", body);
      EXPECT_EQ(r.status, 400) << body.dump();
      EXPECT_EQ(r.body, R"({"error":"name must not contain control characters"})") << body.dump();
    }
  }
  const std::string kept =
      "Ren\xc3\xa9"
      "e \"quoted\" \\ back\\slash \xf0\x9f\x99\x82 [x] = 'y' # z";
  auto placed = post("/api/v1/place", {{"name", kept}, {"node_kind", "context"}, {"gx", 30}, {"gy", 30}});
  ASSERT_EQ(placed.status, 200) << placed.body;
  const std::string id = json::parse(placed.body)["id"];
  ASSERT_TRUE(node_listed(id));
  restart();
  ASSERT_TRUE(node_listed(id)) << engine->stderr_text();
  const json nodes = json::parse(http_request("GET", base + "/api/v1/nodes", {}, admin()).body)["nodes"];
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const json& n) { return n["id"] == id; });
  ASSERT_NE(it, nodes.end());
  EXPECT_EQ((*it)["name"], kept);
}

TEST_F(ApiDrainsE2e, WiresAndGrantsKeepTheirRouteFamilies) {
  auto injection = post("/api/v1/wire", {{"from", "Notes"}, {"to", "Planner"}});
  ASSERT_EQ(injection.status, 200) << injection.body;
  EXPECT_EQ(json::parse(injection.body)["context_injection"], true);

  // A table's name is its collection's: "Results" is listed as "results".
  auto access = post("/api/v1/wire", {{"from", "results"}, {"to", "Planner"}});
  EXPECT_EQ(access.status, 422) << access.body;
  EXPECT_NE(access.body.find("`wire` is for flow edges"), std::string::npos) << access.body;

  auto grant = post("/api/v1/grant", {{"node", "results"}, {"agent", "Planner"}});
  EXPECT_EQ(grant.status, 200) << grant.body;

  auto unwire = post("/api/v1/unwire", {{"from", "Notes"}, {"to", "Planner"}});
  ASSERT_EQ(unwire.status, 200) << unwire.body;
  EXPECT_EQ(json::parse(unwire.body)["status"], "unwired");
  EXPECT_EQ(events_of("graph.wire.created", 2).size(), 2u);
  EXPECT_EQ(events_of("graph.wire.removed").size(), 1u);
}

TEST_F(ApiDrainsE2e, AgentControlWithoutAConnectedClient) {
  auto start = post("/api/v1/agent/Planner/start", json::object());
  EXPECT_EQ(start.status, 409) << start.body;
  EXPECT_NE(start.body.find("no connected client available to host on"), std::string::npos) << start.body;
  auto stop = post("/api/v1/agent/Planner/stop", json::object());
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(json::parse(stop.body)["status"], "already_stopped");
  auto notes = post("/api/v1/agent/Notes/start", json::object());
  EXPECT_EQ(notes.status, 404) << notes.body;
}

TEST_F(ApiDrainsE2e, ADataWriteBringsItsDatasetOntoTheBoard) {
  auto put = http_request("PUT", base + "/api/v1/data/notes/x", "hello", admin());
  ASSERT_TRUE(put.status == 200 || put.status == 201) << put.status << " " << put.body;
  EXPECT_TRUE(engine->wait_for_output("DATA    wrote notes/x (5B by ", 10s)) << engine->stderr_text();
  EXPECT_TRUE(engine->wait_for_output("MATERIALIZE dataset ds-notes ('notes') by ", 10s)) << engine->stderr_text();
  EXPECT_TRUE(engine->wait_for_output("CHKPT   chain checkpoint (seq ", 10s)) << engine->stderr_text();
  EXPECT_TRUE(node_listed("ds-notes"));
}

}  // namespace
}  // namespace vumo::e2e
