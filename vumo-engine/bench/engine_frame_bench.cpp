// The idle engine loop: time from building the application to the end of its
// first frame, and how evenly the 64 Hz frames start (p50/p99 of the distance
// between frame starts, over 10 s of frames). No store, no network: this is
// the cost of the schedule, the board's empty start and the runner.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/engine/startup/engine_start.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct FrameTimes {
  std::vector<Clock::time_point> starts;
  size_t limit = 0;
};

double percentile_us(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_IdleEngineLoop(benchmark::State& state) {
  const size_t frames = static_cast<size_t>(state.range(0));
  // The board's start-up systems load and write the data directory.
  char tmpl[] = "/tmp/vumo-frame-bench-XXXXXX";
  std::filesystem::path data = ::mkdtemp(tmpl);
  ::setenv("VUMO_DATA_DIR", data.c_str(), 1);
  ::unsetenv("JAXO_DATA_DIR");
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

}  // namespace

BENCHMARK_MAIN();
