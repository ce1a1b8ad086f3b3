// What one chain line costs the frame thread: a webhook's "received" event
// written to its line (BM_WriteEventLine), and appended to a chain with the
// frame's group commit every 512 lines (BM_AppendChainEventText), beside
// hashing the same bytes alone (BM_HashLine), the floor of any append.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "vumo/base/encoding.hpp"
#include "vumo/core/event_chain.hpp"
#include "bench_board.hpp"

namespace {

namespace core = vumo::core;

constexpr const char* kPayload =
    R"({"corr":"18f2e0318f799d3600000c9500000000","method":"POST","path":"deploy","size":38})";

core::Event received() {
  core::Event ev;
  ev.id = "01MA8ZWZS3EPHB3AKXEAVQSAE9";
  ev.seq = 123456;
  ev.prev_hash = std::string(64, 'e');
  ev.ts = 1797745704739;
  ev.event_class = core::EventClass::Data;
  ev.actor = core::ActorWebhook{"deploy", "127.0.0.1:42292"};
  ev.kind = "ingress.webhook.received";
  ev.correlation_id = "18f2e0318f799d3600000c9500000000";
  ev.causation_id = "01MA8ZWZS3EPHB3AKXEAVQSAE8";
  return ev;
}

void BM_WriteEventLine(benchmark::State& state) {
  const core::Event ev = received();
  for (auto _ : state) {
    auto line = core::write_event_line(ev, kPayload);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_WriteEventLine);

void BM_HashLine(benchmark::State& state) {
  const std::string line = *core::write_event_line(received(), kPayload);
  for (auto _ : state) benchmark::DoNotOptimize(vumo::base::sha256_hex(line));
}
BENCHMARK(BM_HashLine);

void BM_AppendChainEventText(benchmark::State& state) {
  const auto dir = vumo::bench::make_temp_dir("vumo-chain-line-bench");
  {
    auto log = core::open_event_log(dir / "events.jsonl");
    if (!log) std::abort();
    size_t n = 0;
    for (auto _ : state) {
      core::EventInput in;
      in.event_class = core::EventClass::Data;
      in.actor = core::ActorWebhook{"deploy", "127.0.0.1:42292"};
      in.kind = "ingress.webhook.received";
      in.correlation_id = "18f2e0318f799d3600000c9500000000";
      auto id = core::append_chain_event_text(*log, std::move(in), kPayload, /*deferred=*/true);
      if (!id) std::abort();
      if (++n % 512 == 0) {
        state.PauseTiming();
        if (!core::flush_chain(*log)) std::abort();
        state.ResumeTiming();
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_AppendChainEventText);

}  // namespace
