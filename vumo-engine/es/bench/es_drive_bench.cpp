// Frames of the ES systems (recognition, watch, drive, visuals) on boards of
// N timer loops, each feeding a line of eight belts into a loader and a chest, with
// packages moving; and the same after a chain of 100,000 events. A frame's
// cost is meant to follow the board, not the chain.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vumo/core/event_chain.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/es/es_drive.hpp"
#include "vumo/engine/es/es_visuals.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = vumo::protocol;
namespace es = vumo::engine::es;
using Kind = pc::ProtocolNodeKind;

constexpr int kBeltsPerLine = 8;
constexpr int kFireEvery = 16;  // frames between two ticks of a loop

void drive_without_links(vumo::ecs::World& w) { es::es_drive_frame(w, es::DriveLinks{}); }

class EsBoard {
 public:
  EsBoard(int loops, uint64_t filler_events, int agents = 0) {
    dir_ = fs::temp_directory_path() / ("vumo_es_drive_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto chain = vumo::engine::board::open_board_chain(dir_ / "events.jsonl").value();
    chain.with_log([filler_events](vumo::core::ChainLog& log) {
      for (uint64_t i = 0; i < filler_events; ++i) {
        vumo::core::EventInput in;
        in.kind = "bench.filler";
        in.payload = {{"i", i}};
        (void)vumo::core::append_chain_event(log, std::move(in), true);
      }
      return 0;
    });
    vumo::engine::SystemTable table;
    es::provide_es_topology_systems(table);
    table.provide_fn("es_drive", drive_without_links);
    es::provide_es_visuals_system(table);
    app_.add_systems(vumo::ecs::Update, *table.make("es_topology_recognize"));
    app_.add_systems(vumo::ecs::Update, *table.make("es_topology_watch"));
    app_.add_systems(vumo::ecs::Update, *table.make("es_drive"));
    app_.add_systems(vumo::ecs::Update, *table.make("es_visuals"));
    app_.insert_resource(vumo::engine::EngineLog{[](vumo::engine::LogLevel, std::string_view) {}});
    app_.insert_resource(std::move(chain));
    app_.insert_resource(vumo::runtime::wires::TriggerFired{});
    // One client, whose pulses and lines the network layer would take.
    vumo::engine::commands::ClientLinks links;
    links.links.emplace_back(vumo::engine::commands::PeerId{1});
    app_.insert_resource(std::move(links));
    auto& w = app_.world();
    for (int l = 0; l < loops; ++l) {
      const int32_t y = l * 3;
      const std::string n = std::to_string(l);
      w.spawn(pc::NodeId{"L" + n}, pc::NodeKindTag{Kind::Loop}, pc::GridPos{0, y}, pc::GridSize{1, 1},
              pc::TriggerConfig{pc::trigger::Timer{250, "tick"}}, pc::TriggerEnabled{true});
      for (int b = 0; b < kBeltsPerLine; ++b) {
        w.spawn(pc::NodeId{"b" + n + "-" + std::to_string(b)}, pc::NodeKindTag{Kind::Belt}, pc::GridPos{1 + b, y},
                pc::GridSize{1, 1}, pc::Orientation{pc::Direction::Right});
      }
      w.spawn(pc::NodeId{"j" + n}, pc::NodeKindTag{Kind::Loader}, pc::GridPos{1 + kBeltsPerLine, y}, pc::GridSize{1, 1},
              pc::Orientation{pc::Direction::Right});
      w.spawn(pc::NodeId{"c" + n}, pc::NodeKindTag{Kind::Chest}, pc::GridPos{2 + kBeltsPerLine, y}, pc::GridSize{2, 2});
    }
    // Agents of 2×2 cells, a hundred to a row, three cells apart, away from
    // the lines.
    for (int a = 0; a < agents; ++a) {
      agents_.push_back(w.spawn(pc::NodeId{"n" + std::to_string(a)}, pc::NodeKindTag{Kind::Agent},
                                pc::GridPos{100 + (a % 100) * 3, (a / 100) * 3}, pc::GridSize{2, 2}));
    }
    loops_ = loops;
  }
  ~EsBoard() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void frame(int moves = 0) {
    for (int m = 0; m < moves && m < static_cast<int>(agents_.size()); ++m) {
      auto& pos = app_.world().get_mut<pc::GridPos>(agents_[static_cast<size_t>(m)]).get();
      pos.y = pos.y % 3 == 0 ? pos.y + 1 : pos.y - 1;
    }
    if (frame_++ % kFireEvery == 0) {
      auto& fired = *app_.world().get_resource<vumo::runtime::wires::TriggerFired>();
      for (int l = 0; l < loops_; ++l) fired.entries.push_back({"L" + std::to_string(l), std::nullopt, false});
    }
    app_.update();
    auto& client = app_.world().get_resource<vumo::engine::commands::ClientLinks>()->links.front();
    client.messages.clear();
    client.outbox.clear();
  }

 private:
  vumo::ecs::App app_;
  fs::path dir_;
  int loops_ = 0;
  std::vector<vumo::ecs::Entity> agents_;
  uint64_t frame_ = 0;
};

void run_frames(benchmark::State& state, uint64_t filler) {
  EsBoard board(static_cast<int>(state.range(0)), filler);
  // Open the fold and fill the lines before measuring.
  for (int i = 0; i < 4 * kFireEvery; ++i) board.frame();
  for (auto _ : state) board.frame();
}

void BM_EsFrame(benchmark::State& state) { run_frames(state, 0); }
void BM_EsFrameLongChain(benchmark::State& state) { run_frames(state, 100'000); }

// A board of 1,000 Agents and no workflow, idle or with 1 or 50 of them
// moving each frame: what the ES systems cost a board that does not use them.
void BM_EsAgentBoard(benchmark::State& state) {
  EsBoard board(0, 0, 1000);
  for (int i = 0; i < 4 * kFireEvery; ++i) board.frame();
  for (auto _ : state) board.frame(static_cast<int>(state.range(0)));
}
BENCHMARK(BM_EsAgentBoard)->Arg(0)->Arg(1)->Arg(50)->Iterations(256)->Unit(benchmark::kMicrosecond);

// The same frames for every size: the window in which every line still
// moves (a chest takes 32 packages, one every 16 frames).
constexpr int kFrames = 256;
BENCHMARK(BM_EsFrame)->Arg(10)->Arg(100)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EsFrameLongChain)->Arg(100)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
