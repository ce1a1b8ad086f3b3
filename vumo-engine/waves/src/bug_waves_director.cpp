#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::engine::waves {

namespace pc = protocol;
using board::board_log;

namespace {

uint32_t countdown_ms(float countdown) {
  if (!(countdown > 0.0f)) return 0;
  const double ms = static_cast<double>(countdown) * 1000.0;
  return ms >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(ms);
}

std::vector<Point> pilot_positions(ecs::World& w) {
  std::vector<Point> out;
  for (auto [e, pos] : w.view<const pc::AvatarPos>().with<links::LiveAvatar, pc::CursorMeta>())
    if (pos.embodied) out.push_back({pos.x, pos.y});
  return out;
}

void fall_dormant(ecs::World& w, WaveDirector& d) {
  d.wave = 0;
  d.countdown = 0;
  d.score = 0;
  d.phase = static_cast<uint8_t>(WavePhase::Dormant);
  ecs::Commands cmd(w);
  for (auto [e, bug] : w.view<const pc::BugState>()) cmd.despawn(e);
  board_log(w, LogLevel::kInfo, "[engine] bug-waves: horde dormant — no embodied pilot");
}

void spawn_wave(ecs::World& w, WaveDirector& d, const std::vector<Point>& pilots) {
  const uint32_t wave = d.wave;
  const uint32_t n = wave_bug_count(wave, static_cast<uint32_t>(std::min<size_t>(pilots.size(), UINT32_MAX)));
  float sx = 0, sy = 0;
  for (const auto& p : pilots) {
    sx += p.x;
    sy += p.y;
  }
  const float count = static_cast<float>(pilots.size());
  const auto obstacles = node_obstacles(w);
  const auto spots = wave_spawn_points(n, obstacles, wave, sx / count, sy / count, kSpawnRadius);
  ecs::Commands cmd(w);
  for (uint32_t i = 0; i < spots.size(); ++i) {
    const bool heavy = wave % 4 == 0 && i % 2 == 0;
    pc::BugState bug{d.next_bug_id++, spots[i].x, spots[i].y, static_cast<uint8_t>(heavy ? 6 : 3),
                     static_cast<uint8_t>(heavy ? 1 : 0)};
    cmd.spawn(bug, replication::Replicate{});
  }
  board_log(w, LogLevel::kInfo, fmt::format("[engine] bug-waves: wave {} — spawned {} bugs", wave, n));
}

void mirror_scoreboard(ecs::World& w, const WaveDirector& d, uint32_t alive) {
  if (!d.scoreboard) return;
  auto state = w.get_mut<pc::WaveState>(*d.scoreboard);
  if (!state) return;
  // Written only when it differs: a write marks it changed, and every change
  // is sent to every client, which redraws for it.
  const pc::WaveState now{d.wave, d.phase, countdown_ms(d.countdown), alive, d.score};
  if (state.read() != now) *state = now;
}

}  // namespace

std::vector<WaveRect> node_obstacles(ecs::World& w) {
  std::vector<WaveRect> out;
  for (auto [e, pos, size, kind] : w.view<const pc::GridPos, const pc::GridSize, const pc::NodeKindTag>()) {
    if (kind.value == pc::ProtocolNodeKind::Pipe) continue;
    out.push_back({static_cast<float>(pos.x), static_cast<float>(pos.y), static_cast<float>(size.width),
                   static_cast<float>(size.height)});
  }
  return out;
}

void spawn_wave_scoreboard(ecs::World& w) {
  auto& d = w.init_resource<WaveDirector>();
  d.scoreboard = w.spawn(pc::WaveState{}, replication::Replicate{});
  // A client that tells its camera is sent only the bugs near it.
  if (!w.has_resource<replication::ReplicationInterest>()) {
    auto& interest = w.insert_resource(replication::ReplicationInterest{});
    interest.margin = kInterestMargin;
    interest.place_by<pc::BugState>([](const pc::BugState& b) { return std::pair{b.x, b.y}; });
  }
}

void tick_wave_director_dt(ecs::World& w, float dt) {
  auto& d = w.init_resource<WaveDirector>();
  const auto pilots = pilot_positions(w);
  const auto* bugs = w.find_storage<pc::BugState>();
  const uint32_t alive = bugs ? static_cast<uint32_t>(std::min<size_t>(bugs->size(), UINT32_MAX)) : 0;
  if (pilots.empty()) {
    if (d.phase != static_cast<uint8_t>(WavePhase::Dormant)) fall_dormant(w, d);
  } else {
    switch (d.phase) {
      case static_cast<uint8_t>(WavePhase::Dormant):
        d.phase = static_cast<uint8_t>(WavePhase::Incoming);
        d.countdown = kIncomingSecs;
        break;
      case static_cast<uint8_t>(WavePhase::Incoming):
        d.countdown -= dt;
        if (d.countdown > 0.0f) break;
        d.wave += 1;
        d.phase = static_cast<uint8_t>(WavePhase::Active);
        d.countdown = 0;
        spawn_wave(w, d, pilots);
        break;
      case static_cast<uint8_t>(WavePhase::Active):
        if (alive == 0) {
          d.phase = static_cast<uint8_t>(WavePhase::Cleared);
          d.countdown = kClearedSecs;
        }
        break;
      default:  // Cleared, and any unknown value
        d.countdown -= dt;
        if (!(d.countdown > 0.0f)) {
          d.phase = static_cast<uint8_t>(WavePhase::Incoming);
          d.countdown = kIncomingSecs;
        }
        break;
    }
  }
  mirror_scoreboard(w, d, alive);
}

void tick_wave_director(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  tick_wave_director_dt(w, time ? static_cast<float>(time->delta_secs()) : 0.0f);
}

}  // namespace vumo::engine::waves
