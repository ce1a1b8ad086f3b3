// Frame time of the bug-wave game: 3 pilots on a 50-node board with 0, 100,
// 1,000, 10,000 and 100,000 bugs, running the director, pursuit and bites, shots (one
// per client per frame offered, the cooldown lets one in per 0.4 s) and
// replication over in-memory links to 3 clients, each with the camera of a
// 1920 x 1080 window at zoom 1 around its pilot. Each size reports its
// frame time as a ratio to the same board without bugs; BM_LargestWaveWithin8ms
// reports the largest wave (3 pilots, counted without the cap, so that the
// cap can be set from it) whose frame stays within 8 ms, and the frame at
// the cap itself, each the median of three boards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/link.hpp"
#include "vumo/transport/plugin.hpp"

namespace {

using namespace vumo;
using namespace vumo::engine;
namespace pc = protocol;

struct Board {
  explicit Board(uint32_t bugs) {
    app.set_time_source([this] { return now; });
    app.insert_resource(EngineLog{[](LogLevel, std::string_view) {}});
    app.add_plugin(transport::TransportPlugin{});
    app.add_plugin(replication::ReplicationPlugin{});
    app.add_plugin(links::ProtocolPlugin{});
    app.add_systems(ecs::Update, ecs::make_system("tick_wave_director", waves::tick_wave_director));
    app.add_systems(ecs::Update, ecs::make_system("tick_bugs", waves::tick_bugs));
    app.add_systems(ecs::Update, ecs::make_system("relay_shots", waves::relay_shots));
    app.add_systems(ecs::Update, ecs::make_system("sync_health_entities", waves::sync_health_entities));
    app.add_systems(ecs::Update, ecs::make_system("respawn_dead", waves::respawn_dead));
    app.add_systems(ecs::Startup, ecs::make_system("spawn_wave_scoreboard", waves::spawn_wave_scoreboard));
    ecs::World& w = app.world();
    (void)links::finish_link_protocol(w);
    auto& client_links = w.init_resource<commands::ClientLinks>();
    for (uint64_t client = 1; client <= 3; ++client) {
      auto [server_end, client_end] = transport::MemoryLink::pair();
      const float x = static_cast<float>(client) * 3.0f - 40.0f, y = -20.0f;
      // Each client's camera: a 1920 x 1080 window at zoom 1 around its pilot.
      w.spawn(transport::LinkEnd{transport::LinkSide::Server}, transport::LinkIo{server_end}, transport::Transport{},
              transport::Linked{}, replication::PeerId{client}, replication::ReplicationSender{},
              replication::LinkView{x - 15.0f, y - 8.4f, x + 15.0f, y + 8.4f});
      clients.push_back(client_end);
      client_links.links.emplace_back(commands::PeerId{client});
      w.spawn(pc::AvatarPos{x, y, 0, true}, pc::CursorMeta{client, "pilot", {}}, links::LiveAvatar{},
              replication::Replicate{});
    }
    for (int i = 0; i < 50; ++i)
      w.spawn(pc::GridPos{(i % 10) * 6, (i / 10) * 6}, pc::GridSize{3, 2}, pc::NodeKindTag{pc::ProtocolNodeKind::Agent},
              replication::Replicate{});
    auto& director = w.init_resource<waves::WaveDirector>();
    // A board without bugs stays in a long pause instead of starting a wave.
    director.phase = static_cast<uint8_t>(bugs ? waves::WavePhase::Active : waves::WavePhase::Cleared);
    director.countdown = bugs ? 0.0f : 1e9f;
    director.wave = 1;
    const auto spots = waves::wave_spawn_points(bugs, waves::node_obstacles(w), 1, 0, 0, waves::kSpawnRadius);
    for (const auto& p : spots) w.spawn(pc::BugState{director.next_bug_id++, p.x, p.y, 3, 0}, replication::Replicate{});
    frame();  // Startup, health entities, the first full replication
  }
  void frame() {
    now += std::chrono::microseconds(15625);
    auto* links = app.world().get_resource<commands::ClientLinks>();
    for (auto& link : links->links) {
      link.received.emplace_back(net::ShotFired{0, {0, 0}, 0.3f, "pistol"});
      link.messages.clear();
    }
    app.update();
    for (auto& c : clients) (void)c->take_received();
  }

  ecs::App app;
  ecs::Clock::time_point now{};
  std::vector<std::shared_ptr<transport::MemoryLink>> clients;
};

void BM_Frame(benchmark::State& state) {
  Board board(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) board.frame();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The frame time of a board, measured over `frames` frames.
double frame_secs(uint32_t bugs, int frames) {
  Board board(bugs);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) board.frame();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

void BM_RatioToNoBugs(benchmark::State& state) {
  const uint32_t bugs = static_cast<uint32_t>(state.range(0));
  double with = 0, without = 0;
  for (auto _ : state) {
    without = frame_secs(0, 64);
    with = frame_secs(bugs, 64);
  }
  state.counters["frame_ms"] = with * 1e3;
  state.counters["no_bugs_ms"] = without * 1e3;
  state.counters["ratio"] = without > 0 ? with / without : 0;
}

// A wave's size for 3 pilots before the cap applies.
uint32_t uncapped_wave(uint32_t wave) { return static_cast<uint32_t>(std::ceil(6.0 * std::pow(1.4, wave - 1))) + 8; }

// A busy machine's slow spell can take one board over the line.
double median_frame_ms(uint32_t bugs) {
  double ms[3];
  for (double& m : ms) m = frame_secs(bugs, 16) * 1e3;
  std::sort(std::begin(ms), std::end(ms));
  return ms[1];
}

void BM_LargestWaveWithin8ms(benchmark::State& state) {
  uint32_t largest = 0, bugs_at_largest = 0;
  double ms_at_largest = 0, ms_at_cap = 0;
  for (auto _ : state) {
    largest = 0;
    ms_at_cap = median_frame_ms(waves::kMaxWaveBugs);
    for (uint32_t wave = 1; wave <= 30; ++wave) {
      const uint32_t bugs = uncapped_wave(wave);
      const double ms = median_frame_ms(bugs);
      if (ms > 8.0) break;
      largest = wave;
      bugs_at_largest = bugs;
      ms_at_largest = ms;
    }
  }
  state.counters["largest_wave"] = largest;
  state.counters["bugs"] = bugs_at_largest;
  state.counters["frame_ms"] = ms_at_largest;
  state.counters["cap"] = waves::kMaxWaveBugs;
  state.counters["cap_frame_ms"] = ms_at_cap;
}

}  // namespace

BENCHMARK(BM_Frame)->Arg(0)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioToNoBugs)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestWaveWithin8ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
