// Payloads through the wire runtime per frame: one timer fanned out to 100
// wires, and 100 timers of one wire each, every timer firing every frame
// into script nodes whose buffers are emptied between frames (as the script
// host would). Each run also reports its frame time as a ratio to an idle
// frame of the same world (the same nodes and wires, timers switched off).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/runtime/wires/runtime_plugins.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace {

using namespace vumo;
using runtime::wires::Buffer;

struct Board {
  ecs::App app;
  std::vector<ecs::Entity> sources, targets;
  base::Receiver<runtime::wires::RuntimeEvent> events;
  base::Receiver<runtime::wires::InboundPrompt> prompts;

  Board(int sources_n, int wires_per_source) {
    app.add_plugin(runtime::wires::ObservabilityPlugin());
    app.add_plugin(runtime::wires::TriggerSourcePlugin());
    app.add_plugin(runtime::wires::WebhookPlugin());
    app.add_plugin(runtime::wires::WireRuntimePlugin());
    auto [etx, erx] = base::make_channel<runtime::wires::RuntimeEvent>();
    app.insert_resource(runtime::wires::EventSink{std::move(etx)});
    events = std::move(erx);
    auto [itx, irx] = base::make_channel<runtime::wires::InboundPrompt>();
    app.insert_resource(runtime::wires::InboundChannel{std::move(itx)});
    prompts = std::move(irx);
    auto& w = app.world();
    int n = 0;
    for (int s = 0; s < sources_n; ++s) {
      const std::string id = "src-" + std::to_string(s);
      auto src = w.spawn(
          protocol::NodeName{id}, protocol::NodeId{id},
          runtime::wires::Trigger{runtime::wires::trigger_kind::Timer{"payload " + id, std::nullopt, 0}, false});
      sources.push_back(src);
      for (int k = 0; k < wires_per_source; ++k, ++n) {
        const std::string tid = "script-" + std::to_string(n);
        auto t = w.spawn(protocol::NodeName{tid}, protocol::NodeId{tid}, runtime::wires::ScriptInbox{}, Buffer{});
        targets.push_back(t);
        w.spawn(runtime::wires::Wire{src, t}, Buffer{});
      }
    }
    app.update();
  }

  void set_enabled(bool on) {
    for (auto s : sources) app.world().get_mut<runtime::wires::Trigger>(s)->enabled = on;
  }
  // What the script host and the engine's drains would take each frame.
  void consume() {
    for (auto t : targets) app.world().get_mut<Buffer>(t).bypass_change_detection().queue.clear();
    (void)events.drain();
    app.world().get_resource<runtime::wires::TriggerFired>()->entries.clear();
    (void)runtime::wires::take_all_events(*app.world().get_resource<runtime::wires::EngineEventQueue>());
  }
  double frame_ns(int frames) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      app.update();
      consume();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / frames;
  }
};

void run(benchmark::State& state, int sources_n, int wires_per_source) {
  Board board(sources_n, wires_per_source);
  const double idle_ns = board.frame_ns(200);
  board.set_enabled(true);
  int64_t payloads = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    board.app.update();
    board.consume();
    payloads += static_cast<int64_t>(board.targets.size());
  }
  const double busy_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                         static_cast<double>(state.iterations());
  state.counters["payloads_per_s"] = benchmark::Counter(static_cast<double>(payloads), benchmark::Counter::kIsRate);
  state.counters["idle_frame_us"] = idle_ns / 1000.0;
  state.counters["frame_to_idle"] = busy_ns / idle_ns;
}

void BM_OneSourceFannedOutTo100Wires(benchmark::State& state) { run(state, 1, 100); }
void BM_100SourcesOfOneWireEach(benchmark::State& state) { run(state, 100, 1); }

BENCHMARK(BM_OneSourceFannedOutTo100Wires)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_100SourcesOfOneWireEach)->Unit(benchmark::kMicrosecond);

}  // namespace
