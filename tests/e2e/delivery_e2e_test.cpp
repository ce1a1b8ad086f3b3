// Delivery proof and agent reports on a real engine: prompts released by the
// agent's own stream, time-outs of prompts nothing can ack, turn edges,
// duplicate stream events, usage, autocompact, error reports, escaped agent
// text and the spend badges after a restart.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
std::map<std::string, std::string> admin() { return bearer(std::string(kE2eApiKey)); }

// a1 "Planner" -> a2 "Coder" by a Comms wire.
const std::string kBoard =
    snapshot_node("a1", "Planner", 0) + snapshot_node("a2", "Coder", 4) + snapshot_wire("a1", "a2", "Comms");

struct Engine {
  TempDir data;
  TempDir logs;
  std::string base;
  std::unique_ptr<Child> child;

  Engine() { std::ofstream(data.path() / "snapshot.toml") << kBoard; }
  void start() {
    auto env = isolated_engine_env(data);
    env["JAXO_DELIVERY_TIMEOUT_MS"] = "3000";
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
  std::string token_of(const std::string& agent) {
    auto r = http_request("POST", base + "/api/v1/cap/token", json{{"agent", agent}}.dump(), admin());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).value("token", "") : "";
  }
  std::string prompt(const json& body, const std::map<std::string, std::string>& headers) {
    auto r = http_request("POST", base + "/api/v1/prompt", body.dump(), headers);
    EXPECT_EQ(r.status, 202) << r.body;
    return r.status == 202 ? json::parse(r.body).value("prompt_id", "") : "";
  }
  json rpc(const std::string& token, const std::string& method, json params) {
    const json call{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    auto r = http_request("POST", base + "/cap/v1/rpc", call.dump(),
                          {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body) : json();
  }
  void stream(const std::string& token, json events) {
    rpc(token, "agent.stream", {{"session", "s1"}, {"events", std::move(events)}});
  }
  bool saw(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return child->wait_for_output(text, timeout);
  }
  size_t count(const std::string& text) const {
    const std::string all = child->stderr_text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<json> events_of(const std::string& kind) {
    std::vector<json> out;
    std::ifstream in(data.path() / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      auto e = json::parse(line);
      if (e["kind"] == kind) out.push_back(std::move(e));
    }
    return out;
  }
};

json user_event(int64_t offset, json content) {
  return {{"offset", offset},
          {"seq", offset},
          {"event", {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}}}};
}
json assistant_event(int64_t offset, json content, const char* stop_reason) {
  return {{"offset", offset},
          {"seq", offset},
          {"event",
           {{"type", "assistant"},
            {"message", {{"role", "assistant"}, {"content", std::move(content)}, {"stop_reason", stop_reason}}}}}};
}

TEST(DeliveryE2e, ProofReportsAndViews) {
  Engine e;
  e.start();
  const std::string a1 = e.token_of("a1");
  const std::string a2 = e.token_of("Coder");
  ASSERT_FALSE(a1.empty());
  ASSERT_FALSE(a2.empty());

  // Released by the envelope in the agent's own stream.
  const std::string framed = e.prompt(json{{"to", "a2"}, {"content", "from planner"}}, bearer(a1));
  ASSERT_FALSE(framed.empty());
  const std::string envelope = "<AgentPrompt id=\"" + framed + "\" from=\"Planner\">from planner</AgentPrompt>";
  e.stream(a2, json::array({user_event(1, envelope)}));
  EXPECT_TRUE(e.saw("DELIVERED prompt a1 -> a2 (delivery ack " + framed + ")")) << e.child->stderr_text();
  auto state = http_request("GET", e.base + "/api/v1/prompt/" + framed + "/state", {}, admin());
  EXPECT_EQ(json::parse(state.body)["state"], "delivered") << state.body;

  // An unframed admin prompt is released by its exact text.
  const std::string plain = e.prompt(json{{"from", "a1"}, {"to", "Coder"}, {"content", "plain words here"}}, admin());
  e.stream(a2, json::array({user_event(2, json::array({{{"type", "text"}, {"text", "plain words here"}}}))}));
  EXPECT_TRUE(e.saw("DELIVERED prompt a1 -> a2 (delivery ack " + plain + ")")) << e.child->stderr_text();

  // Nothing can ack a prompt to the unhosted, silent Planner.
  const std::string lost = e.prompt(json{{"from", "loader"}, {"to", "a1"}, {"content", "anyone?"}}, admin());
  EXPECT_TRUE(e.saw("delivery pending prompt loader -> a1 (" + lost +
                        "): queued: target has no running harness, so "
                        "nothing could ack within 3s",
                    15s))
      << e.child->stderr_text();

  // The turn that began with the first user event ends with a final text.
  e.stream(a2, json::array({assistant_event(3, json::array({{{"type", "text"}, {"text", "done"}}}), "end_turn")}));
  EXPECT_TRUE(e.saw("agent a2 status Active -> Waiting (turn_completed)")) << e.child->stderr_text();
  json listed;
  for (int i = 0; i < 100; ++i) {
    listed = json::parse(http_request("GET", e.base + "/api/v1/agents", {}, admin()).body);
    if (listed["agents"].size() == 2 && listed["agents"][1]["status"] == "Waiting") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(listed["agents"][1]["status"], "Waiting") << listed;

  // The same offset-carrying tool use twice makes one line.
  const json tool = assistant_event(
      4, json::array({{{"type", "tool_use"}, {"name", "Bash"}, {"input", json::object()}}}), "tool_use");
  e.stream(a2, json::array({tool}));
  e.stream(a2, json::array({tool}));
  e.rpc(a2, "agent.emit", {{"channel", "out"}, {"payload", {{"text", "marker one"}}}});
  EXPECT_TRUE(e.saw("AGENT Coder: marker one"));
  EXPECT_EQ(e.count("Coder 🔧 Bash"), 1u);

  // Usage, and one compaction request per crossing for a compacting agent.
  e.rpc(a2, "agent.usage",
        {{"model", "test-model"},
         {"input_tokens", 1200},
         {"output_tokens", 300},
         {"cost_usd", 0.01},
         {"duration_ms", 42}});
  EXPECT_TRUE(e.saw("USAGE Coder model=test-model in=1200 out=300 cache_r=0 cache_w=0 cost=$0.0100 42ms"));
  e.rpc(a2, "session.hello", {{"runtime", {{"caps", json::array({"compact"})}}}});
  e.rpc(a2, "agent.usage", {{"model", "test-model"}, {"input_tokens", 160000}, {"output_tokens", 1}});
  EXPECT_TRUE(e.saw("COMPACT trigger Coder: context 160000 tokens >= threshold 150000"));
  e.rpc(a2, "agent.usage", {{"model", "test-model"}, {"input_tokens", 160000}, {"output_tokens", 1}});
  e.rpc(a2, "agent.compact_result", {{"summary", "short summary"}});
  EXPECT_TRUE(e.saw("COMPACT Coder: summary stored (13 chars), session reseeded"));
  EXPECT_EQ(e.count("COMPACT trigger Coder"), 1u);

  // Error reports, and agent text that cannot reach the log raw.
  e.rpc(a2, "agent.status", {{"state", "error"}, {"detail", "boom"}});
  EXPECT_TRUE(e.saw("AGENT Coder ERROR: boom"));
  e.rpc(a2, "agent.emit", {{"channel", "out"}, {"payload", {{"text", "evil \x1b[2J end"}}}});
  EXPECT_TRUE(e.saw("AGENT Coder: evil \\u{1b}[2J end"));
  EXPECT_EQ(e.child->stderr_text().find('\x1b'), std::string::npos);
  e.stop();

  auto delivered = e.events_of("prompt.delivered");
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0]["causation_id"], framed);
  auto pending = e.events_of("prompt.delivery_pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["payload"]["target_hosted"], false);
  EXPECT_EQ(pending[0]["causation_id"], lost);
  std::vector<std::string> reasons;
  for (const auto& ev : e.events_of("agent.status.changed")) reasons.push_back(ev["payload"]["reason"]);
  // The tool use that followed began the next turn.
  EXPECT_EQ(reasons, (std::vector<std::string>{"turn_started", "turn_completed", "turn_started"}));
  EXPECT_EQ(e.events_of("agent.compact_needed").size(), 1u);
  EXPECT_EQ(e.events_of("agent.compacted").size(), 1u);
  // The chain holds together when read by a separate checker.
  auto checked = run_program("/usr/bin/python3",
                             {(std::filesystem::path(VUMO_E2E_SCRIPT_DIR) / "chain_check.py").string(),
                              (e.data.path() / "events.jsonl").string()},
                             {}, std::chrono::seconds(30));
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

  // The spend badge comes back from the durable usage table.
  e.start();
  EXPECT_TRUE(e.saw("[engine] hydrated 1 agent spend badge(s) from the durable usage table")) << e.child->stderr_text();
  e.stop();
}

}  // namespace
}  // namespace vumo::e2e
