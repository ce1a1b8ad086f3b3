// Recognition of boards of complete ES rows (Loop, three Belts, Loader,
// Agent, Loader, Belt, Loader, Chest), by number of rows; and the same board
// with every Chest grown to a million cells, which should cost no more.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vumo/core/es/es_recognition.hpp"

namespace {

using vumo::core::NodeKind;
using vumo::core::es::TopologyNode;

std::vector<TopologyNode> rows(int count, int32_t chest_side) {
  std::vector<TopologyNode> nodes;
  auto add = [&nodes](std::string id, NodeKind kind, int32_t x, int32_t y) {
    nodes.push_back(TopologyNode{std::move(id), kind, {x, y}, 1, 1, 1000});
  };
  for (int r = 0; r < count; ++r) {
    const int32_t y = r * 3;
    const std::string p = "r" + std::to_string(r) + "-";
    add(p + "loop", NodeKind::Loop, 0, y);
    for (int32_t x = 1; x <= 3; ++x) add(p + "b" + std::to_string(x), NodeKind::Belt, x, y);
    add(p + "in", NodeKind::Loader, 4, y);
    add(p + "agent", NodeKind::Agent, 5, y);
    add(p + "out", NodeKind::Loader, 6, y);
    add(p + "b4", NodeKind::Belt, 7, y);
    add(p + "mover", NodeKind::Loader, 8, y);
    // A grown chest reaches right, clear of the other rows (three cells apart).
    add(p + "chest", NodeKind::Chest, 9, y);
    nodes.back().width = chest_side;
  }
  return nodes;
}

void BM_RecognizeRows(benchmark::State& state) {
  const auto nodes = rows(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(vumo::core::es::recognize_topology(nodes));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes.size()));
}
BENCHMARK(BM_RecognizeRows)->Arg(10)->Arg(100)->Arg(1000);

void BM_RecognizeRowsWithWideChests(benchmark::State& state) {
  const auto nodes = rows(static_cast<int>(state.range(0)), 1'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(vumo::core::es::recognize_topology(nodes));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes.size()));
}
BENCHMARK(BM_RecognizeRowsWithWideChests)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
