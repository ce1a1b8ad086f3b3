// Iteration cost of ECS views over 10k entities.
#include "vumo/ecs/app.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace vumo::ecs;

struct Position {
  float x = 0, y = 0;
};
struct Velocity {
  float dx = 1, dy = 1;
};
struct Frozen {};

constexpr int kEntities = 10'000;

void fill(World& w) {
  for (int i = 0; i < kEntities; ++i) {
    Entity e = w.spawn(Position{}, Velocity{});
    if (i % 10 == 0) w.insert(e, Frozen{});
  }
}

void BM_ViewReadOnly(benchmark::State& state) {
  World w;
  fill(w);
  for (auto _ : state) {
    float sum = 0;
    for (auto [e, p, v] : w.view<const Position, const Velocity>()) sum += p.x + v.dx;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ViewReadOnly);

void BM_ViewMutableWithoutFilter(benchmark::State& state) {
  World w;
  fill(w);
  for (auto _ : state) {
    for (auto [e, p, v] : w.view<Position, const Velocity>().without<Frozen>()) {
      p->x += v.dx;
      p->y += v.dy;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ViewMutableWithoutFilter);

void BM_ViewChangedFilterNothingChanged(benchmark::State& state) {
  World w;
  fill(w);
  w.set_last_run(w.change_tick());
  w.increment_change_tick();
  for (auto _ : state) {
    size_t n = 0;
    for (auto [e, p] : w.view<const Position>().changed<Position>()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ViewChangedFilterNothingChanged);

void BM_ScheduledSystemFrame(benchmark::State& state) {
  App app;
  fill(app.world());
  app.add_systems(Update, make_system("integrate", [](World& w) {
                    for (auto [e, p, v] : w.view<Position, const Velocity>()) p->x += v.dx;
                  }));
  for (auto _ : state) app.update();
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ScheduledSystemFrame);

}  // namespace
