// The engine's frame while it replicates a 1,000-node board to 10 clients
// over loopback WebSocket links. Frames are paced at 64 Hz (the engine's
// rate) so the 30 ms replication sends and the clients' acknowledgements
// fall as they would in a running engine; the clients run between engine
// frames and are not timed.
//
// Reported, as p50/p99 of the engine's frame (from the first system to the
// last):
// - base_*: the same world with no client connected, idle and with the burst;
// - idle_*_ratio: with 10 clients that already hold the board, nothing moving,
//   as a ratio to the base idle frame;
// - burst_*_ratio: with 50 nodes moved every frame, as a ratio to the base
//   frame with the same burst;
// - *_ms: the absolute times behind the ratios (goal: idle p99 <= 2 ms,
//   burst p99 <= 8 ms);
// - idle_/burst_bytes_per_s_per_client: transport bytes each client received.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/transport/plugin.hpp"

namespace {

using namespace vumo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pc = protocol;

constexpr int kNodes = 1000;
constexpr int kClients = 10;
constexpr int kMovedPerFrame = 50;
constexpr int kFramesPerPhase = 320;  // 5 s at 64 Hz
constexpr auto kFrame = std::chrono::microseconds(15625);

net::Key32 bench_key() {
  net::Key32 k{};
  k.fill(0x42);
  return k;
}

// Counts the transport bytes a client receives.
class CountingLink final : public transport::PacketLink {
 public:
  explicit CountingLink(std::shared_ptr<transport::PacketLink> inner) : inner_(std::move(inner)) {}
  std::vector<transport::SharedBytes> take_received() override {
    auto got = inner_->take_received();
    for (const auto& p : got) bytes += p.span().size();
    return got;
  }
  void send(std::vector<uint8_t> packet) override { inner_->send(std::move(packet)); }
  transport::Duration rtt() const override { return inner_->rtt(); }
  bool connected() const override { return inner_->connected(); }
  uint64_t bytes = 0;

 private:
  std::shared_ptr<transport::PacketLink> inner_;
};

struct Bench {
  ecs::App engine;
  std::vector<ecs::Entity> nodes;
  std::vector<std::unique_ptr<net::LinkClientApp>> clients;
  std::vector<std::shared_ptr<CountingLink>> counters;
  std::vector<double> frame_us;
  int moved_round = 0;

  Bench() {
    engine.insert_resource(engine::EngineLog{[](engine::LogLevel, std::string_view) {}});
    engine.add_plugin(
        engine::links::LinkServerPlugin([](ecs::World&) { return std::optional<net::Key32>(bench_key()); }));
    engine.add_plugin(engine::links::ProtocolPlugin{});
    engine.add_system(ecs::First, "frame_start", [this](ecs::World&) { started_ = Clock::now(); });
    engine.add_system(ecs::Last, "frame_end", [this](ecs::World&) {
      frame_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started_).count());
    });
    engine.update();
    auto& w = engine.world();
    for (int i = 0; i < kNodes; ++i) {
      const std::string id = "node-" + std::to_string(i);
      nodes.push_back(w.spawn(pc::NodeId{id}, pc::NodeName{"Node " + std::to_string(i)},
                              pc::GridPos{(i % 40) * 4, (i / 40) * 4}, pc::GridSize{2, 2},
                              pc::NodeStyle{{10, 20, 30}, "agent"}, engine::board::ReplicateToAll{}));
    }
    ok_ = engine::links::open_link_server(w, "127.0.0.1:0", bench_key()).ok();
  }

  bool ok() const { return ok_; }

  bool connect_clients() {
    const std::string url = "ws://" + engine.world().get_resource<engine::links::LinkServerRes>()->address;
    for (int i = 0; i < kClients; ++i) {
      auto token = net::mint_link_token(bench_key(), {.client_id = uint64_t(100 + i)});
      if (!token) return false;
      // The engine admits the link in its frame; run frames while connecting.
      std::atomic<bool> done{false};
      std::thread pump([&] {
        while (!done) {
          engine.update();
          std::this_thread::sleep_for(2ms);
        }
      });
      auto c = net::LinkClientApp::connect(url, *token);
      done = true;
      pump.join();
      if (!c) return false;
      auto io = (*c)->world().get_mut<transport::LinkIo>((*c)->link());
      auto counting = std::make_shared<CountingLink>(io.get().io);
      io.get().io = counting;
      counters.push_back(counting);
      clients.push_back(std::move(*c));
    }
    // Until every client holds the whole board.
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      frames(8, false);
      bool all = true;
      for (auto& c : clients) {
        size_t n = 0;
        for (auto [e, id] : c->world().view<const pc::NodeId>()) {
          (void)id;
          ++n;
        }
        all = all && n == static_cast<size_t>(kNodes);
      }
      if (all) return true;
    }
    return false;
  }

  void move_burst() {
    auto& w = engine.world();
    for (int k = 0; k < kMovedPerFrame; ++k) {
      const size_t i = (static_cast<size_t>(moved_round) * kMovedPerFrame + k) % nodes.size();
      w.get_mut<pc::GridPos>(nodes[i])->x += (moved_round % 2 == 0) ? 1 : -1;
    }
    ++moved_round;
  }

  // `n` frames at 64 Hz; the clients run in the gaps.
  void frames(int n, bool burst) {
    auto next = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (burst) move_burst();
      engine.update();
      for (auto& c : clients) c->frame();
      next += kFrame;
      std::this_thread::sleep_until(next);
    }
  }

  struct Phase {
    double p50_us = 0, p99_us = 0, bytes_per_s_per_client = 0;
  };
  Phase measure(bool burst) {
    frames(16, burst);  // settle
    frame_us.clear();
    uint64_t bytes0 = received_bytes();
    const auto t0 = Clock::now();
    frames(kFramesPerPhase, burst);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    Phase p;
    p.p50_us = percentile(frame_us, 0.50);
    p.p99_us = percentile(frame_us, 0.99);
    if (!clients.empty())
      p.bytes_per_s_per_client =
          static_cast<double>(received_bytes() - bytes0) / secs / static_cast<double>(clients.size());
    return p;
  }

 private:
  uint64_t received_bytes() const {
    uint64_t sum = 0;
    for (const auto& c : counters) sum += c->bytes;
    return sum;
  }
  static double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
  }

  Clock::time_point started_{};
  bool ok_ = false;
};

void BM_Replication1000Nodes10Clients(benchmark::State& state) {
  for (auto _ : state) {
    Bench b;
    if (!b.ok()) {
      state.SkipWithError("the link server did not open");
      return;
    }
    const auto base_idle = b.measure(false);
    const auto base_burst = b.measure(true);
    if (!b.connect_clients()) {
      state.SkipWithError("the clients did not connect or did not receive the board");
      return;
    }
    const auto idle = b.measure(false);
    const auto burst = b.measure(true);
    state.counters["base_idle_p50_us"] = base_idle.p50_us;
    state.counters["base_idle_p99_us"] = base_idle.p99_us;
    state.counters["base_burst_p50_us"] = base_burst.p50_us;
    state.counters["base_burst_p99_us"] = base_burst.p99_us;
    state.counters["idle_p50_ratio"] = idle.p50_us / base_idle.p50_us;
    state.counters["idle_p99_ratio"] = idle.p99_us / base_idle.p99_us;
    state.counters["burst_p50_ratio"] = burst.p50_us / base_burst.p50_us;
    state.counters["burst_p99_ratio"] = burst.p99_us / base_burst.p99_us;
    state.counters["idle_p50_ms"] = idle.p50_us / 1000.0;
    state.counters["idle_p99_ms"] = idle.p99_us / 1000.0;
    state.counters["burst_p50_ms"] = burst.p50_us / 1000.0;
    state.counters["burst_p99_ms"] = burst.p99_us / 1000.0;
    state.counters["idle_bytes_per_s_per_client"] = idle.bytes_per_s_per_client;
    state.counters["burst_bytes_per_s_per_client"] = burst.bytes_per_s_per_client;
  }
}

BENCHMARK(BM_Replication1000Nodes10Clients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
