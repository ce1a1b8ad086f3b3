// ES fold cost by journal length. Opening folds the whole chain at every
// start, so the cost per record must not grow with the records before it: a
// step scans at most one belt's entries and never copies the state.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vumo/core/es/fold.hpp"
#include "vumo/core/es/folded.hpp"

namespace {

using namespace vumo::core;
using namespace vumo::core::es;

// A drain cycle per package: emitted, leased, put and taken off its belt.
std::vector<EsRecord> journal(int64_t records) {
  Envelope p;
  p.item_id = "pkg";
  p.lineage = Lineage{"wf", TickId{"loop", 0}, 0, "loop"};
  std::vector<EsRecord> out;
  out.reserve(static_cast<size_t>(records));
  for (uint64_t n = 0; static_cast<int64_t>(out.size()) < records; ++n) {
    const std::string lease = "L" + std::to_string(n);
    out.push_back(
        TickEmit{"loop", "belt", n, n, 0, n, p, {TraceRecord{TraceActor::EngineTimer, "loop.emit", "loop", n}}});
    out.push_back(Lease{"belt", n, lease, n + 10, true, {}});
    out.push_back(PutAck{"belt", "store", lease, n, p.ikey, n == 0, 1, {}});
    out.push_back(LoaderTake{"loader", "belt", n, p, {}});
  }
  out.resize(static_cast<size_t>(records));
  return out;
}

void BM_FoldJournal(benchmark::State& state) {
  const std::vector<EsRecord> records = journal(state.range(0));
  for (auto _ : state) {
    Folded f;
    for (size_t i = 0; i < records.size(); ++i) {
      f.stamp = i + 1;
      benchmark::DoNotOptimize(fold_record(f, records[i]).ok());
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FoldJournal)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
