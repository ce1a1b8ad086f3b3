// The terminal screen's bounded work: a huge count and a huge OSC payload
// must cost no more than an ordinary sequence (both well under 10 ms), and
// plain output is parsed at a steady rate.

#include <benchmark/benchmark.h>

#include <string>

#include "vumo/gui/terminals/term_screen.hpp"

namespace {

using vumo::gui::terminals::TermState;

void BM_HugeInsertCount(benchmark::State& state) {
  TermState t(50, 200);
  for (auto _ : state) {
    t.feed("\x1b[99999999@\x1b[99999999b\x1b[99999999S");
    benchmark::DoNotOptimize(t.screen.grid.data());
  }
}
BENCHMARK(BM_HugeInsertCount);

void BM_TenMegabyteOsc(benchmark::State& state) {
  const std::string payload(10 * 1024 * 1024, 'x');
  for (auto _ : state) {
    TermState t(24, 80);
    t.feed("\x1b]52;c;");
    t.feed(payload);
    t.feed("\x07");
    benchmark::DoNotOptimize(t.screen.pending_replies.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_TenMegabyteOsc)->Unit(benchmark::kMillisecond);

void BM_PlainOutput(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\x1b[32mok\x1b[0m line of output with some words in it\r\n";
  TermState t(50, 200);
  for (auto _ : state) t.feed(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PlainOutput);

}  // namespace
