// Load-to-ready on a large board: 10,000 nodes (agents, context documents
// and tools) joined by 5,000 wires, restarted on a data directory whose store
// already holds the wires. One run is the whole engine start: the app built,
// the vault key read, the store opened (its wire-value mirror hydrated), the
// snapshot read and spawned with every wire mirrored into the store, and the
// first frame ended, which is when the engine answers ready.
//
// The parts beside it, to tell the load's own cost from what it cannot
// avoid: opening the store alone, reading the snapshot file alone, and the
// board load (parse, spawn, mirror) on an open store.

#include <benchmark/benchmark.h>

#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_board.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/board/snapshot_load.hpp"
#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_start.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vumo;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 10000;
constexpr int kWires = 5000;
constexpr int kContexts = 800;
constexpr int kTools = 200;

void quiet(engine::LogLevel, std::string_view) {}

// Contexts first, then tools, then agents; half the wires bring a context to
// an agent (some with a grant value), half join two agents.
core::GridSnapshot large_board() {
  core::GridSnapshot s;
  s.agents.reserve(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    core::AgentNode n;
    n.id = "node-" + std::to_string(i);
    n.name = "Node " + std::to_string(i);
    n.gx = (i % 100) * 3;
    n.gy = (i / 100) * 3;
    n.width = 2;
    n.height = 2;
    n.system_prompt = "You are node " + std::to_string(i) + ".";
    if (i < kContexts) {
      n.template_id = "builtin-context";
    } else if (i < kContexts + kTools) {
      n.template_id = "builtin-tool";
      n.tool_id = "tool-" + std::to_string(i);
    }
    s.agents.push_back(std::move(n));
  }
  constexpr int kFirstAgent = kContexts + kTools;
  constexpr int kAgents = kNodes - kFirstAgent;
  for (int k = 0; k < kWires; ++k) {
    core::WireSnapshot w;
    const int agent = kFirstAgent + (k * 7) % kAgents;
    if (k % 2 == 0) {
      w.from = "node-" + std::to_string(k % kContexts);
      w.to = "node-" + std::to_string(agent);
      if (k % 10 == 0) w.value = "read";
    } else {
      w.from = "node-" + std::to_string(agent);
      w.to = "node-" + std::to_string(kFirstAgent + (agent + 13) % kAgents);
    }
    s.wires.push_back(std::move(w));
  }
  return s;
}

// A data directory holding the board's snapshot, primed by one engine start
// so the store already has the schema, the key and every wire edge.
class DataDir {
 public:
  DataDir() {
    root_ = vumo::bench::make_temp_dir("vumo-startup-bench");
    ::setenv("VUMO_DATA_DIR", root_.c_str(), 1);
    ::unsetenv("JAXO_DATA_DIR");
    vumo::bench::listen_on_free_ports();
    ::unsetenv("VUMO_SNAPSHOT");
    ::unsetenv("VUMO_EVENTS");
    board_ = large_board();
    reset_snapshot();
  }
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  const fs::path& root() const { return root_; }
  // The same board for every run, whatever the last run's checkpoint wrote.
  void reset_snapshot() {
    if (auto r = core::save_snapshot_file(root_ / "snapshot.toml", board_); !r) {
      std::fprintf(stderr, "startup bench: cannot write the snapshot: %s\n", r.error().c_str());
      std::abort();
    }
  }

 private:
  fs::path root_;
  core::GridSnapshot board_;
};

DataDir& data_dir() {
  static DataDir dir;
  return dir;
}

// One engine start to the end of its first frame; the shutdown after it is
// not counted.
std::chrono::nanoseconds start_engine_once() {
  const auto began = Clock::now();
  auto app = std::make_unique<ecs::App>();
  engine::startup::build_engine_app(*app, engine::startup::default_engine_systems(), quiet);
  auto ready_after = std::make_shared<std::chrono::nanoseconds>();
  app->add_system(ecs::Last, "startup_bench_ready", [ready_after, began](ecs::World& w) {
    *ready_after = Clock::now() - began;
    w.send_event(ecs::AppExit{0});
  });
  if (auto r = engine::startup::prepare_engine(*app, engine::startup::default_startup_deps(quiet)); !r) {
    std::fprintf(stderr, "startup bench: engine did not start: %s\n", r.error().c_str());
    std::abort();
  }
  app->run();
  engine::startup::shutdown_engine(std::move(app), quiet);
  return *ready_after;
}

void BM_LoadToReady(benchmark::State& state) {
  auto& dir = data_dir();
  (void)start_engine_once();  // the first start creates the store and its edges
  for (auto _ : state) {
    state.PauseTiming();
    dir.reset_snapshot();
    state.ResumeTiming();
    state.SetIterationTime(std::chrono::duration<double>(start_engine_once()).count());
  }
  state.counters["nodes"] = kNodes;
  state.counters["wires"] = kWires;
}
BENCHMARK(BM_LoadToReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

std::array<uint8_t, 32> bench_vault_key() {
  std::array<uint8_t, 32> key{};
  key.fill(7);
  return key;
}

// The store open alone: RocksDB, the schema, the mirror's hydration.
void BM_StoreOpen(benchmark::State& state) {
  const fs::path root = vumo::bench::make_temp_dir("vumo-startup-bench-store");
  {
    auto key = bench_vault_key();
    auto h = engine::store::open_store(root, key, quiet);
    if (!h) std::abort();
    auto board_store = engine::board::make_board_store(*h);
    for (const auto& w : large_board().wires)
      (void)board_store->mirror_wire_edge(w.from, w.to, "Comms", w.value, "bench");
  }
  for (auto _ : state) {
    auto key = bench_vault_key();
    const auto began = Clock::now();
    auto h = engine::store::open_store(root, key, quiet);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    if (!h) std::abort();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Every wire of the board mirrored into a store that holds them already, as
// a restart does.
void BM_MirrorWires(benchmark::State& state) {
  const fs::path root = vumo::bench::make_temp_dir("vumo-startup-bench-wires");
  auto key = bench_vault_key();
  auto h = engine::store::open_store(root, key, quiet);
  if (!h) std::abort();
  std::vector<engine::store::WireEdgeWrite> edges;
  for (const auto& w : large_board().wires) edges.push_back({w.from, w.to, "Comms", w.value, "load"});
  (void)engine::store::mirror_wire_edges(*h, edges);
  for (auto _ : state) {
    for (const auto& r : engine::store::mirror_wire_edges(*h, edges))
      if (!r) std::abort();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_MirrorWires)->Unit(benchmark::kMillisecond)->Iterations(5);

// Reading and parsing snapshot.toml alone.
void BM_SnapshotRead(benchmark::State& state) {
  auto& dir = data_dir();
  dir.reset_snapshot();
  for (auto _ : state) {
    auto board = core::load_snapshot_file(dir.root() / "snapshot.toml");
    if (!board) std::abort();
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The board load on an open store: parse, normalise, spawn, mirror the wires,
// open the chain.
void BM_LoadBoard(benchmark::State& state) {
  auto& dir = data_dir();
  dir.reset_snapshot();
  auto key = bench_vault_key();
  auto h = engine::store::open_store(dir.root() / "load-board", key, quiet);
  if (!h) std::abort();
  auto board_store = engine::board::make_board_store(*h);
  engine::board::BoardLoadEnv env;
  env.snapshot_env = (dir.root() / "snapshot.toml").string();
  env.events_env = (dir.root() / "load-board" / "events.jsonl").string();
  for (auto _ : state) {
    // The world (and the chain's lock in it) goes before the next run.
    auto world = std::make_unique<ecs::World>();
    const auto began = Clock::now();
    {
      ecs::Commands cmd(*world);
      if (auto r = engine::board::load_board(cmd, env, board_store.get(), quiet); !r) std::abort();
    }
    world->flush();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
  }
}
BENCHMARK(BM_LoadBoard)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
