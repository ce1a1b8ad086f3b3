// Board load and checkpoint cost by board size. The checkpoint runs at the
// end of every frame that changed the board, so at 1,000 nodes it has to stay
// well inside one 15.6 ms frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/board/snapshot_load.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vumo;

void quiet(engine::LogLevel, std::string_view) {}

// n nodes in rows (agents, loops, tables and belts), a wire per two nodes.
core::GridSnapshot make_board(int n) {
  static const char* kTemplates[] = {nullptr, "builtin-loop", "builtin-table", "builtin-belt"};
  core::GridSnapshot s;
  for (int i = 0; i < n; ++i) {
    core::AgentNode a;
    a.id = "node-" + std::to_string(i);
    a.name = "node_" + std::to_string(i);
    a.gx = (i % 100) * 3;
    a.gy = (i / 100) * 3;
    a.width = 2;
    a.height = 2;
    a.system_prompt = "You are node " + std::to_string(i) + ".";
    if (const char* t = kTemplates[i % 4]) a.template_id = std::string(t);
    s.agents.push_back(std::move(a));
    if (i % 4 == 1) s.loaders.push_back({s.agents.back().id, 60000, "tick", core::Direction::Right, true, {}});
    if (i % 2 == 1) s.wires.push_back({s.agents[i - 1].id, s.agents[i].id, std::string("Comms"), {}});
  }
  return s;
}

struct Scratch {
  fs::path dir;
  Scratch() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("vumo-board-bench-" + std::to_string(rd()));
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

engine::board::BoardLoadEnv env_for(const fs::path& dir) {
  engine::board::BoardLoadEnv env;
  env.resolve_data_dir = [dir] { return base::Result<core::DataDir>(core::DataDir{dir}); };
  return env;
}

void BM_BoardLoad(benchmark::State& state) {
  Scratch scratch;
  if (!core::save_snapshot(core::DataDir{scratch.dir}, make_board(static_cast<int>(state.range(0))))) {
    state.SkipWithError("cannot write the snapshot");
    return;
  }
  for (auto _ : state) {
    ecs::World world;
    ecs::Commands cmd(world);
    auto r = engine::board::load_board(cmd, env_for(scratch.dir), nullptr, quiet);
    world.flush();
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(world.entity_count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Checkpoint(benchmark::State& state) {
  Scratch scratch;
  auto log = core::open_event_log(scratch.dir / "events.jsonl");
  if (!log) {
    state.SkipWithError(log.error().c_str());
    return;
  }
  engine::board::Chain chain(std::move(*log));
  engine::board::EngineSnapshot snap{make_board(static_cast<int>(state.range(0))), scratch.dir / "snapshot.toml"};
  for (auto _ : state) engine::board::write_chain_checkpoint(chain, snap, quiet);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What the frame pays when a SnapshotWriter takes the file write: the stamp
// and the serialisation (the write itself is awaited outside the timing).
void BM_CheckpointFrameCost(benchmark::State& state) {
  Scratch scratch;
  auto log = core::open_event_log(scratch.dir / "events.jsonl");
  if (!log) {
    state.SkipWithError(log.error().c_str());
    return;
  }
  engine::board::Chain chain(std::move(*log));
  engine::board::EngineSnapshot snap{make_board(static_cast<int>(state.range(0))), scratch.dir / "snapshot.toml"};
  engine::board::SnapshotWriter writer(quiet);
  for (auto _ : state) {
    engine::board::write_chain_checkpoint(chain, snap, quiet, &writer);
    state.PauseTiming();
    writer.drain();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BoardLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Checkpoint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckpointFrameCost)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
