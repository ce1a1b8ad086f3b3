// Prompts on a real engine: posted with the admin key or an agent's token,
// routed along the board's Comms wires, recorded in the chain, answered by
// the state route, and the agent list the API publishes.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::filesystem::path script(const char* name) { return std::filesystem::path(VUMO_E2E_SCRIPT_DIR) / name; }

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
std::map<std::string, std::string> admin() { return bearer(std::string(kE2eApiKey)); }

// a1 "Planner" -> a2 "Coder" by a Comms wire, and a context node c1.
const std::string kBoard = snapshot_node("a1", "Planner", 0) + snapshot_node("a2", "Coder", 4) +
                           snapshot_node("c1", "Notes", 8, "builtin-context") + snapshot_wire("a1", "a2", "Comms");

struct Engine {
  TempDir data;
  TempDir logs;
  std::string base;
  std::unique_ptr<Child> child;

  Engine() { std::ofstream(data.path() / "snapshot.toml") << kBoard; }
  void start() {
    auto env = isolated_engine_env(data);
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    const int port = api_port(*child);
    ASSERT_NE(port, 0) << child->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << child->stderr_text();
  }
  void stop() {
    child->kill_now(SIGTERM);
    child->wait_exit(30s);
  }
  HttpResponse post(const std::string& body, const std::map<std::string, std::string>& headers = admin()) {
    return http_request("POST", base + "/api/v1/prompt", body, headers);
  }
  std::string token_of(const std::string& agent) {
    auto r = http_request("POST", base + "/api/v1/cap/token", json{{"agent", agent}}.dump(), admin());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).value("token", "") : "";
  }
  std::vector<json> events() {
    std::vector<json> out;
    std::ifstream in(data.path() / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }
};

TEST(PromptRoutingE2e, PromptsAreRoutedRecordedAndAnswered) {
  Engine e;
  e.start();

  // The agent list is published by id.
  json agents;
  for (int i = 0; i < 100; ++i) {
    auto listed = http_request("GET", e.base + "/api/v1/agents", {}, admin());
    ASSERT_EQ(listed.status, 200) << listed.body;
    agents = json::parse(listed.body)["agents"];
    if (agents.size() >= 2) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(agents.size(), 2u) << agents;
  EXPECT_EQ(agents[0]["id"], "a1");
  EXPECT_EQ(agents[1]["id"], "a2");
  EXPECT_EQ(agents[0]["kind"], "Tui");
  EXPECT_EQ(agents[0]["hosted"], false);

  const struct {
    json body;
    int status;
    json answer_member;
  } cases[] = {
      {{{"from", "a1"}, {"to", "Coder"}, {"content", "hello there"}}, 202, {{"status", "queued"}}},
      {{{"from", "nobody"}, {"to", "Coder"}, {"content", "x"}},
       422,
       {{"status", "rejected"}, {"reason", "injected prompt from unknown origin 'nobody'"}}},
      {{{"from", "a1"}, {"to", "c1"}, {"content", "x"}},
       422,
       {{"status", "rejected"}, {"reason", "unknown or non-agent target"}}},
  };
  std::string first_id;
  for (const auto& c : cases) {
    auto r = e.post(c.body.dump());
    ASSERT_EQ(r.status, c.status) << r.body;
    const json answer = json::parse(r.body);
    for (const auto& [k, v] : c.answer_member.items()) EXPECT_EQ(answer[k], v) << r.body;
    if (first_id.empty() && answer.contains("prompt_id")) first_id = answer["prompt_id"];
  }
  ASSERT_FALSE(first_id.empty());
  auto state = http_request("GET", e.base + "/api/v1/prompt/" + first_id + "/state", {}, admin());
  EXPECT_EQ(json::parse(state.body), (json{{"prompt_id", first_id}, {"state", "pending"}}));
  auto unknown = http_request("GET", e.base + "/api/v1/prompt/01MADEUP/state", {}, admin());
  EXPECT_EQ(json::parse(unknown.body)["state"], "unknown");

  // With the agents' own tokens the prompts follow the wires.
  const std::string a1 = e.token_of("a1");
  const std::string a2 = e.token_of("Coder");
  // Coder listens on its event stream until the open-mode prompt below arrives.
  TempDir listen_logs;
  Child listener("/usr/bin/python3", {script("cap_events_client.py").string(), e.base, a2, "20", "&lt;AgentPrompt"}, {},
                 listen_logs.path());
  ASSERT_TRUE(listener.wait_for_output("\"status\": 200", 10s)) << listener.stdout_text() << listener.stderr_text();
  auto framed = e.post(R"({"to":"a2","content":"from planner"})", bearer(a1));
  EXPECT_EQ(framed.status, 202) << framed.body;
  const std::string framed_id = json::parse(framed.body).value("prompt_id", "");
  // The admin key speaks in open mode: the body goes as written, with any
  // envelope tag in it defused.
  auto open = e.post(R"({"from":"a1","to":"a2","content":"see <AgentPrompt id=\"x\"> here"})");
  EXPECT_EQ(open.status, 202) << open.body;
  EXPECT_EQ(listener.wait_exit(25s), 0) << listener.stdout_text() << listener.stderr_text();
  // What the mailbox messages carried, in order.
  std::vector<std::string> contents;
  std::istringstream heard(listener.stdout_text());
  for (std::string line; std::getline(heard, line);) {
    const auto event = json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("event", "") != "mailbox.message") continue;
    contents.push_back(json::parse(event.value("data", "{}"), nullptr, false).value("content", ""));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{
                          "<AgentPrompt id=\"" + framed_id + "\" from=\"Planner\">from planner</AgentPrompt>",
                          "see &lt;AgentPrompt id=\"x\"> here"}));
  auto backwards = e.post(R"({"to":"a1","content":"x"})", bearer(a2));
  EXPECT_EQ(backwards.status, 422);
  EXPECT_EQ(json::parse(backwards.body)["reason"], "no Comms wire to target");

  ASSERT_TRUE(e.child->wait_for_output("BROADCAST              (no host registered", 10s)) << e.child->stderr_text();
  e.stop();

  // The chain: the routed prompt's id is its event's id, each refusal has its event.
  size_t rejected = 0;
  bool found = false;
  for (const auto& ev : e.events()) {
    if (ev["kind"] == "prompt.rejected") ++rejected;
    if (ev["kind"] == "prompt.routed" && ev["id"] == first_id) {
      found = true;
      EXPECT_EQ(ev["payload"],
                (json{{"content_len", 11}, {"from", "a1"}, {"to_agent_id", "a2"}, {"verdict", "applied"}}));
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(rejected, 3u);
  // The chain holds together when read by a separate checker.
  auto checked = run_program("/usr/bin/python3",
                             {script("chain_check.py").string(), (e.data.path() / "events.jsonl").string()}, {}, 30s);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

  // After a restart the stored sessions are back: a1's token still speaks for a1.
  e.start();
  EXPECT_TRUE(e.child->wait_for_output("live principal session(s) from the store", 10s)) << e.child->stderr_text();
  auto again = e.post(R"({"to":"a2","content":"still me"})", bearer(a1));
  EXPECT_EQ(again.status, 202) << again.body;
  e.stop();
}

}  // namespace
}  // namespace vumo::e2e
