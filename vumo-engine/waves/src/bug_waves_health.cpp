#include <set>

#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/net/movement.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::engine::waves {

namespace pc = protocol;

namespace {

// The nodes in whole cells, as the shared movement rules take them.
std::vector<net::ObstacleRect> node_cells(ecs::World& w) {
  std::vector<net::ObstacleRect> out;
  for (auto [e, pos, size, kind] : w.view<const pc::GridPos, const pc::GridSize, const pc::NodeKindTag>())
    if (kind.value != pc::ProtocolNodeKind::Pipe) out.push_back({pos.x, pos.y, size.width, size.height});
  return out;
}

double frame_secs(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  return time ? time->elapsed_secs() : 0.0;
}

}  // namespace

void damage_client(ecs::World& w, uint64_t client_id, uint16_t amount, double now) {
  const auto* roster = w.get_resource<CombatRoster>();
  if (!roster) return;
  auto it = roster->entities.find(client_id);
  if (it == roster->entities.end()) return;
  auto health = w.get_mut<pc::Health>(it->second);
  if (!health || health.read().hp == 0) return;
  const uint16_t hp = health.read().hp;
  health->hp = hp > amount ? static_cast<uint16_t>(hp - amount) : 0;
  if (health.read().hp == 0) ecs::Commands(w).entity(it->second).insert(Dead{now});
}

bool client_is_dead(ecs::World& w, uint64_t client_id) {
  const auto* roster = w.get_resource<CombatRoster>();
  if (!roster) return false;
  auto it = roster->entities.find(client_id);
  if (it == roster->entities.end()) return false;
  const auto* health = w.get<pc::Health>(it->second);
  return (health && health->hp == 0) || w.has<Dead>(it->second);
}

void sync_health_entities(ecs::World& w) {
  if (auto& check = w.init_resource<links::AvatarDownCheck>(); !check.is_down) check.is_down = client_is_dead;
  auto& roster = w.init_resource<CombatRoster>();
  std::set<uint64_t> live;
  ecs::Commands cmd(w);
  for (auto [e, meta] : w.view<const pc::CursorMeta>().with<links::LiveAvatar>()) {
    live.insert(meta.client_id);
    if (roster.entities.contains(meta.client_id)) continue;
    roster.entities[meta.client_id] =
        cmd.spawn(pc::Health{meta.client_id, kFullHealth, kFullHealth}, replication::Replicate{});
  }
  std::erase_if(roster.entities, [&](const auto& entry) {
    if (live.contains(entry.first)) return false;
    cmd.despawn(entry.second);
    return true;
  });
}

void respawn_dead_at(ecs::World& w, double now) {
  std::vector<std::pair<ecs::Entity, uint64_t>> back;  // (health entity, client)
  for (auto [e, health, dead] : w.view<pc::Health, const Dead>()) {
    if (now - dead.died_at < kRespawnSecs) continue;
    health->hp = health.read().max;
    back.emplace_back(e, health.read().client_id);
  }
  if (back.empty()) return;
  ecs::Commands cmd(w);
  const auto cells = node_cells(w);
  for (auto [health_entity, client] : back) {
    cmd.entity(health_entity).remove<Dead>();
    for (auto [e, pos, meta] : w.view<pc::AvatarPos, const pc::CursorMeta>().with<links::LiveAvatar>()) {
      if (meta.client_id != client) continue;
      const auto [x, y] = net::unstick_avatar(cells, pos.read().x, pos.read().y);
      pos->x = x;
      pos->y = y;
      break;
    }
  }
}

void respawn_dead(ecs::World& w) { respawn_dead_at(w, frame_secs(w)); }

}  // namespace vumo::engine::waves
