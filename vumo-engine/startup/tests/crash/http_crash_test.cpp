// kill -9 under HTTP load: the real vumo-engine, on one data directory, is
// started, loaded by client threads (placements of context and table nodes,
// wires and unwires, grants, data writes, webhooks; one trial in three only
// data writes and webhooks), killed at a random point, and started again,
// over and over. After each kill the chain
// verifies and holds the received and fired events of every webhook that
// was answered 200. After each restart the board the engine rebuilt (its
// snapshot, written before the replay's last line) holds every node and wire
// whose request was answered 2xx and lacks every wire whose removal was, and
// every acknowledged data write reads back.
//
// Run alone with `ctest -L crash`. VUMO_CRASH_TRIALS sets the number of
// kills (a few by default); the seed is printed and VUMO_CRASH_SEED repeats
// a run.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crash_checks.hpp"
#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kClients = 4;
constexpr int kDefaultTrials = 6;

int trials() {
  const char* text = std::getenv("VUMO_CRASH_TRIALS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : kDefaultTrials;
}

// An agent a1 for the wires and grants to end at, and a webhook loader on
// the path "hook" with no wires, so that no downstream buffer fills.
void seed_board(const fs::path& snapshot) {
  std::ofstream(snapshot) << snapshot_node("a1", "Planner", 0) << snapshot_node("hook", "hook", 4, "builtin-loop")
                          << "[[webhook_loaders]]\nnode_id = \"hook\"\npath = \"hook\"\nmethods = []\n"
                             "orientation = \"Right\"\nenabled = true\n";
}

using Pair = std::pair<std::string, std::string>;

// What the engine acknowledged. Wires map to whether they stand: a pair is
// wired, and later maybe unwired, never wired again.
struct Acks {
  std::set<std::string> nodes;
  std::map<Pair, bool> wires;
  std::map<std::string, std::string> data;
  std::set<size_t> webhooks;  // body sizes, each used once
  std::set<Pair> unknown;     // a removal sent but not answered 2xx

  void merge(const Acks& o) {
    nodes.insert(o.nodes.begin(), o.nodes.end());
    for (const auto& [pair, stands] : o.wires) wires[pair] = stands;
    for (const auto& pair : o.unknown) wires.erase(pair);
    for (const auto& [key, value] : o.data) data[key] = value;
    webhooks.insert(o.webhooks.begin(), o.webhooks.end());
  }
};

bool ok(const HttpResponse& r) { return r.status >= 200 && r.status < 300; }

// One client: a sequence of changes, each sent after the previous answer,
// until the engine is gone. Node cells, data keys and webhook sizes come
// from shared counters, so every change is told apart from every other.
class Client {
 public:
  // `board`: also the board changes; without them only data writes and
  // webhooks, so that no other answer's commit syncs the webhooks' events.
  Client(std::string base, bool board, std::atomic<int>& counter, std::atomic<size_t>& hook_size)
      : base_(std::move(base)), board_(board), counter_(counter), hook_size_(hook_size) {}

  Acks run() {
    while (round()) {
    }
    return acks_;
  }

 private:
  HttpResponse post(const std::string& path, const json& body) {
    return http_request("POST", base_ + path, body.dump(), admin());
  }
  static std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }
  // The placed node's id, none when not acknowledged; false in `alive` once
  // the engine stopped answering.
  std::optional<std::string> place(const std::string& kind, bool& alive) {
    const int n = counter_++;
    auto r = post("/api/v1/place",
                  {{"name", fmt::format("{}-{}", kind, n)}, {"node_kind", kind}, {"gx", 3 * n}, {"gy", 50}});
    alive = r.status != 0;
    if (!ok(r)) return std::nullopt;
    std::string id = json::parse(r.body).at("id");
    acks_.nodes.insert(id);
    return id;
  }
  // A removal that was not acknowledged may still have happened: the pair
  // is then expected neither way.
  bool wire(const std::string& path, const std::string& from, bool stands, const json& body) {
    auto r = post(path, body);
    if (ok(r)) {
      acks_.wires[{from, "a1"}] = stands;
    } else if (!stands) {
      acks_.wires.erase(Pair{from, "a1"});
      acks_.unknown.insert(Pair{from, "a1"});
    }
    return r.status != 0;
  }

  bool round() {
    bool alive = true;
    if (board_) board_changes(alive);
    if (!alive) return false;
    const std::string key = fmt::format("crash/k{}", counter_++);
    const std::string value = "v-" + key;
    auto put = http_request("PUT", base_ + "/api/v1/data/" + key, value, admin());
    if (put.status == 0) return false;
    if (ok(put)) acks_.data[key] = value;
    const size_t size = hook_size_++;
    auto hook = http_request("POST", base_ + "/webhook/hook", std::string(size, 'w'));
    if (hook.status == 0) return false;
    if (hook.status == 200) acks_.webhooks.insert(size);
    return true;
  }

  void board_changes(bool& alive) {
    if (auto ctx = place("context", alive)) {
      alive = wire("/api/v1/wire", *ctx, true, {{"from", *ctx}, {"to", "a1"}});
      if (alive && acks_.wires.count(Pair{*ctx, "a1"}) && counter_ % 3 == 0)
        alive = wire("/api/v1/unwire", *ctx, false, {{"from", *ctx}, {"to", "a1"}});
    }
    if (!alive) return;
    if (auto table = place("table", alive))
      alive = wire("/api/v1/grant", *table, true, {{"node", *table}, {"agent", "a1"}});
  }

  std::string base_;
  bool board_;
  std::atomic<int>& counter_;
  std::atomic<size_t>& hook_size_;
  Acks acks_;
};

// Every acknowledged webhook left both of its events in the chain.
void check_webhooks(const std::vector<core::Event>& events, const std::set<size_t>& acked, const std::string& when) {
  std::map<std::string, std::set<size_t>> by_kind;
  for (const auto& e : events) {
    if (e.kind != "ingress.webhook.received" && e.kind != "trigger.fired") continue;
    if (e.payload.contains("size") && e.payload["size"].is_number_unsigned())
      by_kind[e.kind].insert(e.payload["size"].get<size_t>());
  }
  for (size_t size : acked) {
    EXPECT_TRUE(by_kind["ingress.webhook.received"].count(size))
        << when << ": webhook of " << size << " B not received";
    EXPECT_TRUE(by_kind["trigger.fired"].count(size)) << when << ": webhook of " << size << " B not fired";
  }
}

// The board the restart rebuilt holds what was acknowledged.
void check_board(const fs::path& data, const Acks& acks, const std::string& when) {
  auto board = core::load_snapshot_file(data / "snapshot.toml");
  ASSERT_TRUE(board) << when;
  std::set<std::string> nodes;
  for (const auto& n : board->agents) nodes.insert(n.id);
  std::set<Pair> wires;
  for (const auto& w : board->wires) wires.insert({w.from, w.to});
  for (const auto& id : acks.nodes) EXPECT_TRUE(nodes.count(id)) << when << ": acknowledged node " << id << " is gone";
  for (const auto& [pair, stands] : acks.wires)
    EXPECT_EQ(wires.count(pair) != 0, stands) << when << ": wire " << pair.first << " -> " << pair.second;
}

void check_data(const std::string& base, const std::map<std::string, std::string>& data, const std::string& when) {
  for (const auto& [key, value] : data) {
    auto got =
        http_request("GET", base + "/api/v1/data/" + key, {}, {{"Authorization", "Bearer " + std::string(kE2eApiKey)}});
    EXPECT_EQ(got.status, 200) << when << ": " << key;
    EXPECT_EQ(got.body, value) << when << ": " << key;
  }
}

TEST(EngineCrash, AcknowledgedHttpChangesSurviveKillNine) {
  const uint32_t seed = crash_seed();
  SCOPED_TRACE(fmt::format("VUMO_CRASH_SEED={}", seed));
  std::mt19937 rng(seed);

  TempDir data;
  seed_board(data.path() / "snapshot.toml");
  auto env = isolated_engine_env(data);
  env["JAXO_COMMS"] = "0";

  std::atomic<int> counter{0};
  std::atomic<size_t> hook_size{1};
  Acks all, last;  // everything acknowledged; what the last trial added
  size_t loaded_trials = 0;
  const int kills = trials();
  for (int run = 0; run <= kills; ++run) {
    const std::string when = fmt::format("run {}", run);
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, env, logs.path());
    // The snapshot holds the rebuilt board once this line is out.
    ASSERT_TRUE(engine.wait_for_output(" applied -> seq ", 60s)) << when << "\n" << engine.stderr_text();
    check_board(data.path(), all, when);
    const int port = api_port(engine);
    ASSERT_NE(port, 0) << engine.stderr_text();
    const std::string base = fmt::format("http://127.0.0.1:{}", port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
    check_data(base, last.data, when);
    if (HasFailure()) return;
    if (run == kills) {
      // The program ends in order on what the kills left.
      engine.kill_now(SIGTERM);
      ASSERT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
      break;
    }

    // One trial in three without board changes.
    const bool board = std::uniform_int_distribution<int>(0, 2)(rng) != 0;
    std::vector<Acks> results(kClients);
    {
      std::vector<std::jthread> clients;
      for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] { results[c] = Client(base, board, counter, hook_size).run(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 1500)(rng)));
      engine.kill_now(SIGKILL);
      engine.wait_exit(20s);
    }
    last = Acks{};
    for (const auto& r : results) last.merge(r);
    all.merge(last);
    if (!last.data.empty()) ++loaded_trials;

    std::vector<core::Event> events;
    read_verified_chain(data.path(), events, when);
    ASSERT_FALSE(HasFatalFailure());
    check_webhooks(events, last.webhooks, when);
    if (HasFailure()) return;
  }
  // The load reached the engine in most trials.
  EXPECT_GT(loaded_trials, static_cast<size_t>(kills) / 2);
  EXPECT_FALSE(all.webhooks.empty());
  EXPECT_FALSE(all.data.empty());
  std::vector<core::Event> events;
  read_verified_chain(data.path(), events, "after the orderly end");
  check_board(data.path(), all, "after the orderly end");
  RecordProperty("acknowledged_nodes", static_cast<int>(all.nodes.size()));
  RecordProperty("acknowledged_wires", static_cast<int>(all.wires.size()));
  RecordProperty("acknowledged_data_writes", static_cast<int>(all.data.size()));
  RecordProperty("acknowledged_webhooks", static_cast<int>(all.webhooks.size()));
  std::printf("acknowledged over %d kills: %zu nodes, %zu wires, %zu data writes, %zu webhooks\n", kills,
              all.nodes.size(), all.wires.size(), all.data.size(), all.webhooks.size());
}

}  // namespace
}  // namespace vumo::e2e
