// Board reads after a restart whose snapshot lags behind the chain: the
// engine replays the chain first, and no read sees the board half replayed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

constexpr int kNodes = 60;

// The placed nodes a board read does not list.
size_t unlisted(const HttpResponse& r, const std::set<std::string>& placed) {
  std::set<std::string> listed;
  const auto body = json::parse(r.body, nullptr, false);
  if (body.is_object() && body["nodes"].is_array()) {
    for (const auto& n : body["nodes"]) listed.insert(n.value("id", ""));
  }
  size_t n = 0;
  for (const auto& id : placed) n += listed.count(id) == 0 ? 1 : 0;
  return n;
}

struct Started {
  std::unique_ptr<Child> child;
  std::string base;
};

Started start_engine(const TempDir& data, const TempDir& logs) {
  auto env = isolated_engine_env(data);
  // Only the first checkpoint reaches snapshot.toml; everything after it
  // lives in the chain alone until the next start replays it.
  env["VUMO_SNAPSHOT_INTERVAL_MS"] = "600000";
  Started s;
  s.child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
  const int port = api_port(*s.child);
  EXPECT_NE(port, 0) << s.child->stderr_text();
  s.base = "http://127.0.0.1:" + std::to_string(port);
  return s;
}

TEST(ReplayReadsE2e, ReadsAfterARestartListEveryAcknowledgedNode) {
  TempDir data, logs, logs_again;
  std::set<std::string> placed;
  {
    Started first = start_engine(data, logs);
    ASSERT_TRUE(wait_for_http(first.base + "/healthz", "ok", 60s)) << first.child->stderr_text();
    for (int i = 0; i < kNodes; ++i) {
      const json body{
          {"name", "n" + std::to_string(i)}, {"node_kind", "context"}, {"gx", (i % 10) * 3}, {"gy", (i / 10) * 3}};
      auto r = http_request("POST", first.base + "/api/v1/place", body.dump(), admin());
      ASSERT_EQ(r.status, 200) << r.body;
      placed.insert(json::parse(r.body).value("id", ""));
    }
    first.child->kill_now(SIGKILL);
    first.child->wait_exit(20s);
  }
  // The precondition: a backlog that the snapshot does not hold.
  const std::string snapshot = read_file(data.path() / "snapshot.toml");
  size_t in_snapshot = 0;
  for (const auto& id : placed) in_snapshot += snapshot.find(id) != std::string::npos ? 1 : 0;
  ASSERT_LT(in_snapshot, placed.size() / 2) << snapshot;

  Started again = start_engine(data, logs_again);
  // One read as soon as the API listens, while the first frame or the replay
  // may still run; it waits for the board.
  auto early =
      std::async(std::launch::async, [&] { return http_request("GET", again.base + "/api/v1/nodes", {}, admin()); });
  std::vector<std::string> not_ready;
  HttpResponse health;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    health = http_request("GET", again.base + "/healthz");
    if (health.status == 200) break;
    not_ready.push_back(std::to_string(health.status) + " " + health.body);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(health.status, 200) << again.child->stderr_text();
  EXPECT_EQ(health.body, "ok");
  auto at_ready = http_request("GET", again.base + "/api/v1/nodes", {}, admin());
  ASSERT_EQ(at_ready.status, 200) << at_ready.body;
  EXPECT_EQ(unlisted(at_ready, placed), 0u) << "of " << placed.size();
  for (const auto& answer : not_ready) {
    EXPECT_TRUE(answer == "503 starting" || answer == "503 replaying") << answer;
  }

  const HttpResponse first_read = early.get();
  ASSERT_EQ(first_read.status, 200) << first_read.body;
  EXPECT_EQ(unlisted(first_read, placed), 0u) << "of " << placed.size();
  again.child->kill_now(SIGTERM);
  EXPECT_EQ(again.child->wait_exit(30s), 0);
}

}  // namespace
}  // namespace vumo::e2e
