// kill -9 at random points: the engine, with a stand-in client sending moves
// every frame (crash_driver.cpp), is killed 100 times and started again on
// the same data directory. After each kill the chain verifies, the snapshot's
// stamp names a line the chain holds (with its hash), and every move whose
// APPLY line the client saw is in the chain; after each restart the board
// the replay built holds, for every node, the last move the chain records.
// The real vumo-engine then starts on what is left and ends in order.
//
// Run alone with `ctest -L crash`. The seed of the kill points is printed;
// VUMO_CRASH_SEED repeats a run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crash_checks.hpp"
#include "process.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/net/cmd_json.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kNodes = 10;
constexpr int kKills = 100;

std::map<std::string, std::string> engine_env(const TempDir& data) {
  return {{"VUMO_DATA_DIR", data.path().string()},
          {"JAXO_DATA_DIR", ""},
          {"VUMO_SNAPSHOT", ""},
          {"VUMO_EVENTS", ""},
          {"VUMO_SECRET_KEY", ""},
          {"VUMO_NETCODE_KEY", ""},
          {"VUMO_API_KEY", ""},
          {"VUMO_OWNER_EMAIL", ""},
          {"VUMO_MANAGERS", ""},
          {"VUMO_FORCE_UNLOCK", ""},
          {"VUMO_LOG_DIR", (data.path() / "logs").string()},
          // Free loopback ports: engines of other tests hold the default ones.
          {"VUMO_WEBHOOK_BIND", "127.0.0.1:0"},
          {"VUMO_ENGINE_BIND", "127.0.0.1:0"},
          {"JAXO_COMMS_BIND", "127.0.0.1:0"}};
}

std::string node_id(int i) { return fmt::format("n{}", i); }

// Ten nodes, each alone in its row, so every move is free to land.
void seed_board(const fs::path& snapshot) {
  core::GridSnapshot board;
  for (int i = 0; i < kNodes; ++i) {
    core::AgentNode n;
    n.id = node_id(i);
    n.name = n.id;
    n.gx = 0;
    n.gy = 3 * i;
    n.width = 2;
    n.height = 2;
    board.agents.push_back(std::move(n));
  }
  ASSERT_TRUE(core::save_snapshot_file(snapshot, board));
}

using Move = std::pair<std::string, int64_t>;  // node id, gx

// "APPLY MoveNode { id: \"n3\", gx: 57, gy: 9 }" -> (n3, 57).
std::optional<Move> acknowledged_move(const std::string& line) {
  static const std::string kHead = "APPLY MoveNode { id: \"";
  if (line.rfind(kHead, 0) != 0) return std::nullopt;
  const size_t id_end = line.find('"', kHead.size());
  const size_t gx_at = line.find("gx: ", id_end);
  if (id_end == std::string::npos || gx_at == std::string::npos) return std::nullopt;
  return Move{line.substr(kHead.size(), id_end - kHead.size()), std::atoll(line.c_str() + gx_at + 4)};
}

struct DriverOutput {
  bool ready = false;
  std::map<std::string, int64_t> board;  // after the replay
  std::set<Move> acknowledged;
};

// Only whole lines count: the kill may cut the last one short.
DriverOutput parse_output(const std::string& out) {
  DriverOutput r;
  size_t pos = 0;
  for (size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const std::string line = out.substr(pos, nl - pos);
    if (line == "READY") {
      r.ready = true;
    } else if (line.rfind("BOARD ", 0) == 0) {
      std::istringstream in(line.substr(6));
      std::string id;
      int64_t gx = 0;
      in >> id >> gx;
      r.board[id] = gx;
    } else if (auto move = acknowledged_move(line)) {
      r.acknowledged.insert(*move);
    }
  }
  return r;
}

// What the files hold after a kill: the moves the chain records and, per
// node, the last of them. Checks that the chain verifies and that the
// snapshot's stamp names one of its lines, with that line's hash.
struct DurableState {
  std::set<Move> moves;
  std::map<std::string, int64_t> last_gx;
};

void read_durable_state(const fs::path& data, DurableState& state, const std::string& when) {
  std::vector<core::Event> events;
  read_verified_chain(data, events, when);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  state = DurableState{};
  for (int i = 0; i < kNodes; ++i) state.last_gx[node_id(i)] = 0;
  for (const auto& ev : events) {
    if (ev.kind != "graph.node.moved" || ev.payload.value("verdict", "") != "applied") continue;
    auto cmd = net::cmd_from_json_value(ev.payload["cmd"]);
    ASSERT_TRUE(cmd) << when << ": " << cmd.error();
    const auto* move = std::get_if<net::cmd::MoveNode>(&*cmd);
    ASSERT_NE(move, nullptr) << when << ": seq " << ev.seq;
    Move m{move->id, move->gx};
    state.moves.insert(m);
    state.last_gx[m.first] = m.second;
  }
}

TEST(EngineCrash, AcknowledgedMovesSurviveKillNine) {
  const uint32_t seed = crash_seed();
  SCOPED_TRACE(fmt::format("VUMO_CRASH_SEED={}", seed));
  std::mt19937 rng(seed);

  TempDir data;
  seed_board(data.path() / "snapshot.toml");
  ASSERT_FALSE(HasFatalFailure());
  DurableState durable;
  for (int i = 0; i < kNodes; ++i) durable.last_gx[node_id(i)] = 0;

  size_t acknowledged_total = 0;
  int restarts_checked = 0;
  for (int run = 0; run < kKills; ++run) {
    const std::string when = fmt::format("run {}", run);
    DriverOutput out;
    {
      TempDir logs;
      Child driver(program_path("vumo_engine_crash_driver"), {std::to_string((run + 1) * 1'000'000)}, engine_env(data),
                   logs.path());
      // Most kills land while moves flow; some during start-up or the replay.
      if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(rng)));
      } else {
        ASSERT_TRUE(driver.wait_for_output("READY", 30s)) << when << "\n" << driver.stderr_text();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(rng)));
      }
      driver.kill_now(SIGKILL);
      driver.wait_exit(20s);
      out = parse_output(driver.stdout_text());
    }

    // The restart's replay rebuilt the board the previous kill left.
    if (out.ready) {
      EXPECT_EQ(out.board, durable.last_gx) << when;
      ++restarts_checked;
    }
    read_durable_state(data.path(), durable, when);
    ASSERT_FALSE(HasFatalFailure());
    for (const Move& m : out.acknowledged) {
      EXPECT_TRUE(durable.moves.count(m))
          << when << ": acknowledged MoveNode " << m.first << " to " << m.second << " is not in the chain";
    }
    acknowledged_total += out.acknowledged.size();
    if (HasFailure()) return;
  }
  EXPECT_GT(acknowledged_total, 0u);
  EXPECT_GT(restarts_checked, kKills / 2);

  // The program itself takes over what the kills left and ends in order.
  TempDir logs;
  Child engine(program_path("vumo-engine"), {}, engine_env(data), logs.path());
  // The replay takes a record a frame; its end is the "applied" line.
  ASSERT_TRUE(engine.wait_for_output(" applied -> seq ", 60s)) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output("[engine] break-glass socket at", 30s)) << engine.stderr_text();
  engine.kill_now(SIGTERM);
  ASSERT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
  auto board = core::load_snapshot_file(data.path() / "snapshot.toml");
  ASSERT_TRUE(board);
  for (const auto& node : board->agents) EXPECT_EQ(node.gx, durable.last_gx[node.id]) << node.id;
  DurableState after;
  read_durable_state(data.path(), after, "after the orderly end");
  EXPECT_EQ(after.moves, durable.moves);
}

}  // namespace
}  // namespace vumo::e2e
