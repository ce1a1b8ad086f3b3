#include <cmath>
#include <set>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::waves {

namespace pc = protocol;
using board::board_log;
using commands::ClientLink;
using commands::ClientLinks;

namespace {

std::vector<net::ShotFired> take_shots(ClientLink& link) {
  std::vector<net::ShotFired> out;
  std::deque<commands::ClientMessage> rest;
  for (auto& m : link.received) {
    if (auto* s = std::get_if<net::ShotFired>(&m)) {
      out.push_back(std::move(*s));
    } else {
      rest.push_back(std::move(m));
    }
  }
  link.received = std::move(rest);
  return out;
}

bool is_dead(ecs::World& w, uint64_t client) {
  const auto* roster = w.get_resource<CombatRoster>();
  if (!roster) return false;
  auto it = roster->entities.find(client);
  if (it == roster->entities.end()) return false;
  const auto* health = w.get<pc::Health>(it->second);
  return health && health->hp == 0;
}

// True when the client may fire now; otherwise counts the drop and tells
// it at most once a second.
bool take_cooldown(ecs::World& w, ShotLimiter::Entry& entry, const commands::PeerId& peer, double now) {
  if (!entry.last_shot || now - *entry.last_shot >= kShotCooldownSecs - 1e-9) {
    entry.last_shot = now;
    return true;
  }
  ++entry.dropped_untold;
  if (!entry.last_warning || now - *entry.last_warning >= 1.0) {
    board_log(w, LogLevel::kWarning,
              fmt::format("[engine] dropping ShotFired from {}: {} shots faster than one per 0.4 s", peer.text(),
                          entry.dropped_untold));
    entry.last_warning = now;
    entry.dropped_untold = 0;
  }
  return false;
}

void broadcast(ClientLinks& links, const commands::ServerMessage& m) { commands::send_to_all(links, m); }

// The live bugs (hit points above 0: one killed earlier this frame is out
// of the game) near enough to `origin` for a shot to reach, in storage order,
// which is the order of a view of them. A swarm is many bugs and a shot
// reaches few.
std::vector<Target> bugs_within_reach(ecs::World& w, Point origin) {
  constexpr float kReach = kShotRange + kBugRadius + 1.0f;
  std::vector<Target> out;
  const ecs::Storage<pc::BugState>* store = w.find_storage<pc::BugState>();
  for (size_t i = 0, n = store ? store->size() : 0; i < n; ++i) {
    const pc::BugState& bug = const_cast<ecs::Storage<pc::BugState>*>(store)->at_slot(i);
    const float dx = bug.x - origin.x, dy = bug.y - origin.y;
    if (bug.hp > 0 && dx * dx + dy * dy <= kReach * kReach) out.push_back({bug.id, bug.x, bug.y});
  }
  return out;
}

// The first live bug with that id, in storage order.
void hit_bug(ecs::World& w, ClientLinks& links, uint64_t id) {
  ecs::Storage<pc::BugState>* store = w.find_storage<pc::BugState>();
  for (size_t i = 0, n = store ? store->size() : 0; i < n; ++i) {
    const pc::BugState& seen = store->at_slot(i);
    if (seen.hp == 0 || seen.id != id) continue;
    const ecs::Entity entity = store->entities()[i];
    auto state = w.get_mut<pc::BugState>(entity);
    const uint8_t before = state.read().hp;
    state->hp = before > kShotBugDamage ? static_cast<uint8_t>(before - kShotBugDamage) : 0;
    const float x = state.read().x, y = state.read().y;
    if (before >= kShotBugDamage + 1) {
      broadcast(links, net::BugHit{state.read().id, x, y});
      return;
    }
    // Out of the game at once: the despawn applies after this system.
    ecs::Commands(w).despawn(entity);
    w.init_resource<WaveDirector>().score += 1;
    broadcast(links, net::BugDied{state.read().id, x, y});
    return;
  }
}

}  // namespace

void relay_shots_at(ecs::World& w, double now) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links) return;
  auto& limiter = w.init_resource<ShotLimiter>();
  std::erase_if(limiter.clients, [&](const auto& entry) { return !links->find(commands::PeerId{entry.first}); });

  std::vector<Target> avatars;
  for (auto [e, pos, meta] : w.view<const pc::AvatarPos, const pc::CursorMeta>().with<links::LiveAvatar>())
    avatars.push_back({meta.client_id, pos.x, pos.y});
  std::vector<WaveRect> walls;
  bool world_read = false;

  for (size_t li = 0; li < links->links.size(); ++li) {
    const commands::PeerId peer = links->links[li].peer;
    auto shots = take_shots(links->links[li]);
    if (shots.empty()) continue;
    const uint64_t client = peer.client_id;
    const Target* avatar = nullptr;
    for (const auto& a : avatars)
      if (a.id == client) {
        avatar = &a;
        break;
      }
    for (auto& shot : shots) {
      if (!avatar) {
        board_log(w, LogLevel::kWarning,
                  fmt::format("[engine] dropping ShotFired from {}: no live avatar (untrusted origin)", peer.text()));
        continue;
      }
      if (is_dead(w, client) || !std::isfinite(shot.dir)) continue;
      if (!take_cooldown(w, limiter.clients[client], peer, now)) continue;
      if (!world_read) {
        walls = node_obstacles(w);
        world_read = true;
      }
      net::ShotFired relay{
          client, {avatar->x, avatar->y}, shot.dir, std::string(base::utf8_cut_bytes(shot.weapon, kMaxWeaponBytes))};
      for (size_t other = 0; other < links->links.size(); ++other)
        if (other != li) links->links[other].messages.emplace_back(relay);

      const Point origin{avatar->x, avatar->y};
      if (auto id = ray_hit_bug(bugs_within_reach(w, origin), walls, origin, shot.dir, kShotRange)) {
        hit_bug(w, *links, *id);
      } else if (auto victim = ray_hit_avatar(client, avatars, walls, origin, shot.dir, kShotRange)) {
        damage_client(w, *victim, kShotDamage, now);
      }
    }
  }
}

void relay_shots(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  relay_shots_at(w, time ? time->elapsed_secs() : 0.0);
}

}  // namespace vumo::engine::waves
