// Command application cost on a 1,000-node board: one frame that applies 0,
// 1 or 50 MoveNodes (their chain events made durable together before the
// frame's lines go out; the frame ends with one checkpoint of the whole
// board, written by the engine's snapshot thread as in the engine: the
// thread is drained outside the timing, so what is timed is the frame). And the start-up path for a board of
// 10,000 nodes with 1,000 chain records after its stamp: spawning the board,
// queueing the backlog and replaying it one record per frame until
// replay_finished holds.

#include <benchmark/benchmark.h>

#include "bench_board.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/commands/replay.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vumo;
using namespace vumo::engine;
using namespace vumo::engine::commands;
using vumo::runtime::principals::Role;

struct Bench {
  fs::path dir;
  std::unique_ptr<ecs::World> world;
  std::shared_ptr<board::SnapshotWriter> writer;
  explicit Bench(const std::string& tag) {
    dir = fs::temp_directory_path() / ("vumo-cmd-bench-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Bench() {
    if (writer) writer->drain();
    world.reset();
    writer.reset();
    fs::remove_all(dir);
  }
  void start(core::GridSnapshot s) {
    world = std::make_unique<ecs::World>();
    world->insert_resource(EngineLog{[](LogLevel, std::string_view) {}});
    writer = std::make_shared<board::SnapshotWriter>([](LogLevel, std::string_view) {});
    world->insert_resource(board::SnapshotWriterRes{writer});
    EngineSnapshot es;
    es.board = std::move(s);
    es.path = dir / "snapshot.toml";
    spawn_board(*world, es.board);
    world->insert_resource(std::move(es));
    auto chain = open_board_chain(dir / "events.jsonl");
    if (chain) world->insert_resource(std::move(*chain));
    init_command_resources(*world);
    world->get_resource<ClientLinks>()->links.push_back({PeerId{1}, {}, {}});
    world->get_resource<PeerBindings>()->by_peer[PeerId{1}.text()] = {"owner", Role::kOwner};
  }
  void moves(int count, int round) {
    auto& link = world->get_resource<ClientLinks>()->links[0];
    for (int i = 0; i < count; ++i) link.inbox.push_back(net::cmd::MoveNode{"n" + std::to_string(i), round, i});
    link.outbox.clear();
  }
};

void BM_MoveFrame(benchmark::State& state) {
  Bench b("move");
  b.start(vumo::bench::grid_board(1000));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.writer->drain();
    b.moves(static_cast<int>(state.range(0)), ++round);
    state.ResumeTiming();
    apply_commands(*b.world);
    commit_frame(*b.world);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MoveFrame)->Arg(0)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupWithReplayBacklog(benchmark::State& state) {
  Bench b("startup");
  const core::GridSnapshot base = vumo::bench::grid_board(10000);
  // The backlog: 1,000 applied moves after a checkpoint that is then lost.
  b.start(base);
  for (int round = 0; round < 20; ++round) {
    b.moves(50, round + 1);
    apply_commands(*b.world);
    commit_frame(*b.world);
  }
  b.writer->drain();
  b.world.reset();
  (void)core::save_snapshot_file(b.dir / "snapshot.toml", base);
  for (auto _ : state) {
    b.start(*core::load_snapshot_file(b.dir / "snapshot.toml"));
    (void)queue_chain_replay(*b.world, 0);
    while (b.world->get_resource<ReplayQueue>()->pending) replay_chain_events(*b.world);
    state.PauseTiming();
    b.writer->drain();
    b.world.reset();
    (void)core::save_snapshot_file(b.dir / "snapshot.toml", base);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupWithReplayBacklog)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
