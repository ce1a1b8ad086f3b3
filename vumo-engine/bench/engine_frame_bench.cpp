// The idle engine loop: time from building the application to the end of its
// first frame, and how evenly the 64 Hz frames start (p50/p99 of the distance
// between frame starts, over 10 s of frames). No store, no network: this is
// the cost of the schedule, the board's empty start and the runner.
//
// The whole engine's frame on a 1,000-node board (store, chain, snapshot
// thread and every system of the schedule): the work of one frame, from its
// first system to its last, when it applies 0 (idle), 1 or 50 MoveNodes
// from one bound client link. Beside the frame's time (which includes the
// wait for the chain's disk sync) its CPU time on the frame thread, the part
// a board-wide scan shows in when the disk is slow, and the snapshot
// writer's CPU time per frame over the same frames (the checkpoints the
// frames hand it are their cost too, only paid on another thread). And the
// 50-command frame over the idle one, the two alternating in one engine.

#include <benchmark/benchmark.h>

#include "bench_board.hpp"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_start.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct FrameTimes {
  std::vector<Clock::time_point> starts;
  size_t limit = 0;
};

// The calling thread's CPU time.
std::chrono::nanoseconds thread_cpu_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

double percentile_us(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The CPU time so far of this process's threads named `name`, in µs (the
// scheduler's own count, finer than the tick-based one).
double thread_cpu_us(const std::string& name) {
  double ns = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    double run = 0;
    if (std::ifstream(task.path() / "schedstat") >> run) ns += run;
  }
  return ns / 1e3;
}

void BM_IdleEngineLoop(benchmark::State& state) {
  const size_t frames = static_cast<size_t>(state.range(0));
  // The board's start-up systems load and write the data directory.
  std::filesystem::path data = vumo::bench::make_temp_dir("vumo-frame-bench");
  ::setenv("VUMO_DATA_DIR", data.c_str(), 1);
  ::unsetenv("JAXO_DATA_DIR");
  vumo::bench::listen_on_free_ports();
  for (auto _ : state) {
    auto built_at = Clock::now();
    vumo::ecs::App app;
    vumo::engine::startup::build_engine_app(app, vumo::engine::startup::default_engine_systems(),
                                            [](vumo::engine::LogLevel, std::string_view) {});
    auto times = std::make_shared<FrameTimes>();
    times->limit = frames;
    app.add_system(vumo::ecs::First, "frame_clock", [times](vumo::ecs::World& w) {
      times->starts.push_back(Clock::now());
      if (times->starts.size() >= times->limit) w.send_event(vumo::ecs::AppExit{0});
    });
    std::chrono::nanoseconds first_frame{};
    app.add_system(vumo::ecs::Last, "first_frame_done", [&first_frame, built_at, times] {
      if (times->starts.size() == 1) first_frame = Clock::now() - built_at;
    });
    app.run();

    std::vector<double> gaps_us;
    for (size_t i = 1; i < times->starts.size(); ++i) {
      gaps_us.push_back(std::chrono::duration<double, std::micro>(times->starts[i] - times->starts[i - 1]).count());
    }
    state.counters["first_frame_us"] = std::chrono::duration<double, std::micro>(first_frame).count();
    state.counters["frame_gap_p50_us"] = percentile_us(gaps_us, 0.50);
    state.counters["frame_gap_p99_us"] = percentile_us(gaps_us, 0.99);
  }
  std::filesystem::remove_all(data);
}
// 640 frames = 10 s at 64 Hz.
BENCHMARK(BM_IdleEngineLoop)->Arg(640)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the whole engine on the 1,000-node board for `frames` frames. Before
// each frame `moves(frame)` MoveNodes come in from one bound client link;
// after it `done(frame, work_us, cpu_us)` hears the frame's time, from its
// first system to its last, and its CPU time on the frame thread.
template <class Moves, class Done>
void run_engine_frames(size_t frames, Moves moves, Done done) {
  namespace cmds = vumo::engine::commands;
  std::filesystem::path data = vumo::bench::make_temp_dir("vumo-engine-frame-bench");
  ::setenv("VUMO_DATA_DIR", data.c_str(), 1);
  ::unsetenv("JAXO_DATA_DIR");
  vumo::bench::listen_on_free_ports();
  ::unsetenv("VUMO_SNAPSHOT");
  ::unsetenv("VUMO_EVENTS");
  if (!vumo::core::save_snapshot_file(data / "snapshot.toml", vumo::bench::grid_board(1000))) std::abort();
  auto quiet = [](vumo::engine::LogLevel, std::string_view) {};

  auto app = std::make_unique<vumo::ecs::App>();
  vumo::engine::startup::build_engine_app(*app, vumo::engine::startup::default_engine_systems(), quiet);
  auto frame = std::make_shared<size_t>(0);
  auto began = std::make_shared<Clock::time_point>();
  auto cpu_began = std::make_shared<std::chrono::nanoseconds>();
  const cmds::PeerId peer{1};
  app->add_system(vumo::ecs::First, "bench_frame_start", [=](vumo::ecs::World& w) {
    auto* links = w.get_resource<cmds::ClientLinks>();
    auto* bindings = w.get_resource<cmds::PeerBindings>();
    if (links == nullptr || bindings == nullptr) return;
    if (links->find(peer) == nullptr) {
      links->links.push_back({peer, {}, {}});
      bindings->by_peer[peer.text()] = {"owner", vumo::runtime::principals::Role::kOwner};
    }
    auto* link = links->find(peer);
    link->outbox.clear();
    const int round = static_cast<int>(*frame) + 1;
    const int count = moves(*frame);
    for (int i = 0; i < count; ++i) link->inbox.push_back(vumo::net::cmd::MoveNode{"n" + std::to_string(i), round, i});
    *began = Clock::now();
    *cpu_began = thread_cpu_now();
  });
  app->add_system(vumo::ecs::Last, "bench_frame_end", [=, &done](vumo::ecs::World& w) {
    done(*frame, std::chrono::duration<double, std::micro>(Clock::now() - *began).count(),
         std::chrono::duration<double, std::micro>(thread_cpu_now() - *cpu_began).count());
    if (++*frame >= frames) w.send_event(vumo::ecs::AppExit{0});
  });
  if (auto r = vumo::engine::startup::prepare_engine(*app, vumo::engine::startup::default_startup_deps(quiet)); !r) {
    std::abort();
  }
  app->run();
  vumo::engine::startup::shutdown_engine(std::move(app), quiet);
  std::filesystem::remove_all(data);
}

void BM_EngineFrame(benchmark::State& state) {
  const int moves = static_cast<int>(state.range(0));
  constexpr size_t kWarmFrames = 16;
  constexpr size_t kFrames = 256;  // 4 s at 64 Hz

  std::vector<double> work_us;
  std::vector<double> cpu_us;
  double writer_us = 0;
  for (auto _ : state) {
    run_engine_frames(
        kWarmFrames + kFrames, [&](size_t) { return moves; },
        [&](size_t frame, double work, double cpu) {
          if (frame >= kWarmFrames) {
            work_us.push_back(work);
            cpu_us.push_back(cpu);
          }
          if (frame + 1 == kWarmFrames) writer_us -= thread_cpu_us("vumo-snapshot");
          if (frame + 1 == kWarmFrames + kFrames) writer_us += thread_cpu_us("vumo-snapshot");
        });
  }
  state.counters["frame_work_p50_us"] = percentile_us(work_us, 0.50);
  state.counters["frame_work_p90_us"] = percentile_us(work_us, 0.90);
  state.counters["frame_work_p99_us"] = percentile_us(work_us, 0.99);
  state.counters["frame_cpu_p50_us"] = percentile_us(cpu_us, 0.50);
  state.counters["frame_cpu_p99_us"] = percentile_us(cpu_us, 0.99);
  state.counters["snapshot_writer_us_per_frame"] = writer_us / static_cast<double>(kFrames * state.iterations());
}
BENCHMARK(BM_EngineFrame)->Arg(0)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command frame over the idle frame, paired: one engine alternates
// blocks of idle frames with blocks of frames of N MoveNodes, so both sides
// of each round's ratio ran under the same machine (separate runs of a few
// seconds each can meet a faster or a slower one). Each block's first frames
// are left out, as they settle what the block before left behind. The
// snapshot writer's CPU over the whole run is the command frames' cost (an
// idle board hands it nothing; the checkpoint a block owes may be written
// in the idle block after it), spread over them. Per round: (p50 + writer
// CPU per command frame) of the command block over the p50 of the idle
// block; reported as the median of the rounds.
void BM_EngineFramePaired(benchmark::State& state) {
  const int moves = static_cast<int>(state.range(0));
  constexpr size_t kWarmFrames = 16;
  constexpr size_t kBlock = 40;
  constexpr size_t kSettle = 8;
  constexpr size_t kRounds = 8;
  constexpr size_t kFrames = kWarmFrames + 2 * kBlock * kRounds;
  std::vector<std::array<std::vector<double>, 2>> rounds(kRounds);  // [round][side]: frame times
  double writer_us = 0;
  auto place = [&](size_t frame) {
    const size_t at = frame - kWarmFrames;
    return std::tuple{at / (2 * kBlock), (at / kBlock) % 2, at % kBlock};  // round, side (1: commands), frame in block
  };
  for (auto _ : state) {
    run_engine_frames(
        kFrames,
        [&](size_t frame) {
          if (frame < kWarmFrames) return 0;
          return std::get<1>(place(frame)) == 1 ? moves : 0;
        },
        [&](size_t frame, double work, double) {
          if (frame + 1 == kWarmFrames) writer_us -= thread_cpu_us("vumo-snapshot");
          if (frame + 1 == kFrames) writer_us += thread_cpu_us("vumo-snapshot");
          if (frame < kWarmFrames) return;
          const auto [round, side, in_block] = place(frame);
          if (in_block >= kSettle) rounds[round][side].push_back(work);
        });
  }
  const double writer_per_command_frame = writer_us / static_cast<double>(kBlock * kRounds * state.iterations());
  std::vector<double> whole, alone;
  for (const auto& r : rounds) {
    const double idle = percentile_us(r[0], 0.5), busy = percentile_us(r[1], 0.5);
    if (idle <= 0) continue;
    whole.push_back((busy + writer_per_command_frame) / idle);
    alone.push_back(busy / idle);
  }
  state.counters["paired_ratio"] = percentile_us(whole, 0.5);
  state.counters["paired_ratio_alone"] = percentile_us(alone, 0.5);
  state.counters["snapshot_writer_us_per_command_frame"] = writer_per_command_frame;
  state.counters["rounds"] = static_cast<double>(whole.size());
}
BENCHMARK(BM_EngineFramePaired)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
