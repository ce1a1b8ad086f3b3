// A board rebuilt from its chain: 2,000 nodes placed among tens of thousands
// of webhooks, the engine stopped and its snapshot removed. The next start
// reads the whole chain, skips the webhooks' records and replays the
// placements; meanwhile /healthz answers "replaying" and the log tells how
// far the replay is. Every placed node is back within seconds.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kNodes = 2000;
constexpr int kWebhooks = 20000;
constexpr int kCallers = 64;

// One webhook node serving POST /webhook/deploy, wired to nothing.
const std::string kBoard = snapshot_node("deploy", "deploy", 0, "builtin-loop") + snapshot_webhook("deploy", "deploy");

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

struct EngineRun {
  std::unique_ptr<TempDir> logs = std::make_unique<TempDir>();
  std::unique_ptr<Child> child;
  std::string base;
  std::chrono::steady_clock::time_point started;
};

EngineRun start(const TempDir& data) {
  EngineRun run;
  run.started = std::chrono::steady_clock::now();
  run.child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{},
                                      isolated_engine_env(data), run.logs->path());
  const int port = api_port(*run.child);
  EXPECT_NE(port, 0) << run.child->stderr_text();
  run.base = "http://127.0.0.1:" + std::to_string(port);
  return run;
}

// `calls` calls of `call(i)` spread over kCallers threads; the number that
// returned false.
int spread(int calls, const std::function<bool(int)>& call) {
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&] {
      for (int i = next++; i < calls; i = next++)
        if (!call(i)) ++failed;
    });
  }
  for (auto& c : callers) c.join();
  return failed;
}

// The node names a board read lists, by id.
std::map<std::string, std::string> listed_nodes(const std::string& base) {
  std::map<std::string, std::string> out;
  const auto r = http_request("GET", base + "/api/v1/nodes", {}, admin());
  const auto body = json::parse(r.body, nullptr, false);
  if (r.status != 200 || !body.is_object() || !body["nodes"].is_array()) return out;
  for (const auto& n : body["nodes"]) out[n.value("id", "")] = n.value("name", "");
  return out;
}

uint64_t number(const std::string& grouped) {
  std::string digits;
  for (char c : grouped)
    if (c != ',') digits.push_back(c);
  return digits.empty() ? 0 : std::stoull(digits);
}

TEST(ChainRebuildE2e, ABoardWithoutItsSnapshotIsReplayedFromTheChainInSeconds) {
  TempDir data;
  std::ofstream(data.path() / "snapshot.toml") << kBoard;
  std::map<std::string, std::string> placed;  // id -> name
  {
    EngineRun first = start(data);
    ASSERT_TRUE(wait_for_http(first.base + "/healthz", "ok", 60s)) << first.child->stderr_text();
    std::mutex mu;
    const int unplaced = spread(kNodes, [&](int i) {
      const std::string name = "n" + std::to_string(i);
      const json body{{"name", name}, {"node_kind", "context"}, {"gx", 4 + (i % 50) * 3}, {"gy", (i / 50) * 3}};
      const auto r = http_request("POST", first.base + "/api/v1/place", body.dump(), admin());
      const auto id = json::parse(r.body, nullptr, false);
      if (r.status != 200 || !id.is_object() || !id.contains("id")) return false;
      std::lock_guard<std::mutex> lock(mu);
      placed[id["id"].get<std::string>()] = name;
      return true;
    });
    ASSERT_EQ(unplaced, 0);
    ASSERT_EQ(placed.size(), static_cast<size_t>(kNodes));
    const int refused = spread(kWebhooks, [&](int i) {
      const auto r = http_request("POST", first.base + "/webhook/deploy",
                                  R"({"event":"deploy","ref":"main","n":)" + std::to_string(i) + "}",
                                  {{"Content-Type", "application/json"}});
      return r.status == 200;
    });
    ASSERT_EQ(refused, 0);
    first.child->kill_now(SIGTERM);
    ASSERT_EQ(first.child->wait_exit(60s), 0) << first.child->stderr_text();
  }
  // Every snapshot the engine left goes; the chain alone remains.
  size_t removed = 0;
  for (const auto& entry : fs::directory_iterator(data.path())) {
    if (entry.path().filename().string().rfind("snapshot", 0) == 0) removed += fs::remove_all(entry.path());
  }
  ASSERT_GE(removed, 1u);

  EngineRun again = start(data);
  std::set<std::string> answers;
  HttpResponse health;
  std::chrono::steady_clock::time_point ready;
  for (const auto until = again.started + 60s; std::chrono::steady_clock::now() < until;) {
    health = http_request("GET", again.base + "/healthz");
    if (health.status == 200) {
      ready = std::chrono::steady_clock::now();
      break;
    }
    answers.insert(std::to_string(health.status) + " " + health.body);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(health.status, 200) << again.child->stderr_text();
  EXPECT_EQ(health.body, "ok");
  for (const auto& a : answers) EXPECT_TRUE(a == "503 starting" || a == "503 replaying") << a;
  const double seconds = std::chrono::duration<double>(ready - again.started).count();
  // Ready quickly, or seen replaying on the way.
  EXPECT_TRUE(answers.count("503 replaying") == 1 || seconds < 1.0) << seconds << " s";

  const auto back = listed_nodes(again.base);
  size_t missing = 0;
  for (const auto& [id, name] : placed) {
    auto it = back.find(id);
    missing += it == back.end() || it->second != name ? 1 : 0;
  }
  EXPECT_EQ(missing, 0u) << "of " << placed.size();
  EXPECT_LT(seconds, 10.0);

  const std::string log = again.child->stderr_text();
  std::smatch read;
  ASSERT_TRUE(std::regex_search(
      log, read,
      std::regex(R"(\[engine\] chain replay: (\d+) event\(s\) read, (\d+) queued to fold, (\d+) designed-skip)")))
      << log;
  const uint64_t events = std::stoull(read[1]);
  EXPECT_GE(events, static_cast<uint64_t>(kNodes + kWebhooks));
  EXPECT_GE(std::stoull(read[3]), static_cast<uint64_t>(kWebhooks));
  // How far the replay is, told while it runs; the last told is short of
  // the whole, which the closing line then gives.
  const std::regex progress(R"(\[engine\] chain replay: ([\d,]+) of ([\d,]+) event\(s\) replayed)");
  size_t told = 0;
  uint64_t last_done = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), progress); it != std::sregex_iterator(); ++it) {
    ++told;
    const uint64_t done = number((*it)[1]);
    EXPECT_EQ(number((*it)[2]), std::stoull(read[2])) << it->str();
    EXPECT_GT(done, last_done) << it->str();
    EXPECT_LT(done, std::stoull(read[2])) << it->str();
    last_done = done;
  }
  EXPECT_GE(told, 1u) << log;
  EXPECT_NE(log.find("[engine] chain replay: " + std::to_string(std::stoull(read[2])) + " applied -> seq"),
            std::string::npos)
      << log;
  std::printf("[ figures ] rebuild: %llu events in %.2f s (%.0f events/s)\n", static_cast<unsigned long long>(events),
              seconds, static_cast<double>(events) / seconds);

  again.child->kill_now(SIGTERM);
  EXPECT_EQ(again.child->wait_exit(60s), 0) << again.child->stderr_text();
}

}  // namespace
}  // namespace vumo::e2e
