// The bound on prompts held for an agent nobody hosts, on the real engine:
// a flood of 100 KB webhooks into such an agent is refused with 503 once
// its held prompts reach VUMO_HELD_MAX_BYTES, the engine's memory stays
// small, the prompts taken before stay held, and the chain records every
// refusal; the prompt API refuses past VUMO_HELD_MAX_PROMPTS the same way.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr uint64_t kMaxBytes = 2'000'000;
constexpr int kMaxPrompts = 30;

// a1 "Planner" fed by the webhook "hook"; b1 "Other" for posted prompts.
// Neither is hosted by any client.
const std::string kBoard = snapshot_node("a1", "Planner", 0) + snapshot_node("b1", "Other", 4) +
                           snapshot_node("hook", "hook", 8, "builtin-loop") + R"([[wires]]
from = "hook"
to = "a1"

[[webhook_loaders]]
node_id = "hook"
path = "hook"
secret = "s3cret"
methods = ["Post"]
orientation = "Right"
enabled = true
)";

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

// The engine's resident memory in KiB, 0 when it cannot be read.
uint64_t rss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

std::vector<json> events_of(const TempDir& data, const std::string& kind) {
  std::vector<json> out;
  std::ifstream in(data.path() / "events.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto e = json::parse(line, nullptr, false);
    if (!e.is_discarded() && e.value("kind", "") == kind) out.push_back(std::move(e));
  }
  return out;
}

TEST(HeldBoundE2e, WebhooksAndPromptsPastTheBoundAreRefusedAndWhatWasHeldStays) {
  TempDir data, logs;
  std::ofstream(data.path() / "snapshot.toml") << kBoard;
  auto env = isolated_engine_env(data);
  env["JAXO_COMMS"] = "0";
  env["VUMO_HELD_MAX_BYTES"] = std::to_string(kMaxBytes);
  env["VUMO_HELD_MAX_PROMPTS"] = std::to_string(kMaxPrompts);
  Child engine(program_path("vumo-engine"), {}, env, logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
  const uint64_t rss_before = rss_kib(engine.pid());

  // Eight callers, 30 webhooks of 100 KB each, and a watcher of the
  // engine's memory while they run.
  const std::string body = json{{"blob", std::string(100 * 1024, 'x')}}.dump();
  const std::map<std::string, std::string> headers{{"Content-Type", "application/json"}, {"X-Vumo-Secret", "s3cret"}};
  std::mutex mu;
  std::vector<HttpResponse> answers;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> rss_peak{rss_before};
  std::thread watcher([&] {
    while (!done) {
      rss_peak = std::max<uint64_t>(rss_peak, rss_kib(engine.pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        auto r = http_request("POST", base + "/webhook/hook", body, headers);
        std::lock_guard lock(mu);
        answers.push_back(std::move(r));
      }
    });
  }
  for (auto& c : callers) c.join();
  done = true;
  watcher.join();
  const uint64_t rss_after = rss_kib(engine.pid());

  size_t accepted = 0, refused = 0;
  for (const auto& r : answers) {
    if (r.status == 200) {
      EXPECT_EQ(r.body, "accepted");
      ++accepted;
      continue;
    }
    ASSERT_EQ(r.status, 503) << r.body;
    EXPECT_TRUE(r.body.starts_with("held prompts for agent a1 are full: ")) << r.body;
    EXPECT_NE(r.body.find(fmt::format("(bound {} prompts, {} bytes)", kMaxPrompts, kMaxBytes)), std::string::npos)
        << r.body;
    ++refused;
  }
  // About 100 KB each: about 19 fit in 2 MB, and the rest were refused.
  EXPECT_GE(accepted, 10u);
  EXPECT_LE(accepted, 20u);
  EXPECT_EQ(accepted + refused, 240u);
  std::cout << fmt::format("[held bound] accepted {} refused {}; engine RSS {} MiB before, {} MiB peak, {} MiB after\n",
                           accepted, refused, rss_before / 1024, rss_peak.load() / 1024, rss_after / 1024);
  EXPECT_LT(rss_peak.load(), 1024u * 1024u) << "KiB";

  // Every accepted webhook is a held prompt still waiting; every refusal is
  // in the chain, naming the agent.
  std::vector<json> routed;
  for (auto& e : events_of(data, "prompt.routed"))
    if (e["payload"].value("to_agent_id", "") == "a1") routed.push_back(std::move(e));
  EXPECT_EQ(routed.size(), accepted);
  for (const auto& e : routed) {
    auto state = http_request("GET", base + "/api/v1/prompt/" + e.value("id", "") + "/state", {}, admin());
    EXPECT_EQ(json::parse(state.body, nullptr, false).value("state", ""), "pending") << state.body;
  }
  size_t rejected_in_chain = 0;
  for (const auto& e : events_of(data, "prompt.rejected")) {
    const json& p = e["payload"];
    if (p.value("to", "") != "a1") continue;
    EXPECT_EQ(p.value("from", ""), "webhook");
    EXPECT_TRUE(p.value("reason", "").starts_with("held prompts for agent a1 are full")) << p.dump();
    ++rejected_in_chain;
  }
  EXPECT_EQ(rejected_in_chain, refused);

  // The prompt API: the count bound for b1, the byte bound still for a1.
  auto post = [&](const std::string& to, const std::string& content) {
    return http_request("POST", base + "/api/v1/prompt",
                        json{{"from", "loader"}, {"to", to}, {"content", content}}.dump(), admin());
  };
  for (int i = 0; i < kMaxPrompts; ++i) ASSERT_EQ(post("Other", fmt::format("hello {}", i)).status, 202) << i;
  // a1 has less room left than one webhook took: 150 KB cannot fit.
  for (const std::string& to : std::vector<std::string>{"Other", "Planner"}) {
    auto full = post(to, to == "Other" ? std::string("one more") : std::string(150 * 1024, 'y'));
    EXPECT_EQ(full.status, 503) << full.body;
    const json answer = json::parse(full.body, nullptr, false);
    EXPECT_EQ(answer.value("code", ""), "held.full") << full.body;
    EXPECT_EQ(answer.value("status", ""), "rejected");
    EXPECT_TRUE(answer.value("reason", "")
                    .starts_with("held prompts for agent " + std::string(to == "Other" ? "b1" : "a1") + " are full"))
        << full.body;
  }
  EXPECT_TRUE(
      engine.wait_for_output("REJECT Prompt loader -> Other: held prompts for agent b1 are full: 30 prompts", 5s))
      << engine.stderr_text();

  engine.kill_now(SIGTERM);
  EXPECT_EQ(engine.wait_exit(30s), 0);
}

}  // namespace
}  // namespace vumo::e2e
