#include "vumo/engine/links/avatars.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "vumo/ecs/time.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/links/presence.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::engine::links {

namespace pc = protocol;
using board::board_log;
using replication::ReplicationTarget;

namespace {

// The connected client link a received entity came from, or null.
ecs::Entity source_client(ecs::World& w, ecs::Entity e) {
  const auto* r = w.get<replication::Replicated>(e);
  if (!r || !w.alive(r->link) || !w.has<ClientConnected>(r->link)) return ecs::Entity::null();
  return r->link;
}

uint64_t client_of(ecs::World& w, ecs::Entity link) {
  const auto* s = w.get<ServerLink>(link);
  return s ? s->peer.client_id : 0;
}

pc::PipeDirTag pipe_dir(ecs::World& w, ecs::Entity e) {
  const auto* d = w.get<pc::PipeDirTag>(e);
  return d ? *d : pc::PipeDirTag::Right;
}

}  // namespace

MovementWorld movement_world(ecs::World& w) {
  MovementWorld m;
  for (auto [e, pos, size, kind] :
       w.view<const pc::GridPos, const pc::GridSize, const pc::NodeKindTag>().without<pc::Unplaced>()) {
    if (kind.value != pc::ProtocolNodeKind::Pipe) {
      m.obstacles.push_back({pos.x, pos.y, size.width, size.height});
      continue;
    }
    float px = 1, py = 0;
    switch (pipe_dir(w, e)) {
      case pc::PipeDirTag::Right:
        px = 1;
        py = 0;
        break;
      case pc::PipeDirTag::Left:
        px = -1;
        py = 0;
        break;
      case pc::PipeDirTag::Up:
        px = 0;
        py = -1;
        break;
      case pc::PipeDirTag::Down:
        px = 0;
        py = 1;
        break;
    }
    m.conveyors.push_back({pos.x, pos.y, px, py});
  }
  return m;
}

std::string link_label(ecs::World& w, ecs::Entity link) {
  const auto* s = w.get<ServerLink>(link);
  const auto* bindings = w.get_resource<commands::PrincipalBindings>();
  if (!s || !bindings) return {};
  auto b = commands::binding_of_peer(*bindings, s->peer.text());
  return b ? b->principal_id : std::string();
}

void replicate_cursors(ecs::World& w) {
  std::vector<std::pair<ecs::Entity, ecs::Entity>> cursors;  // (cursor, link)
  for (auto [e, pos] : w.view<const pc::CursorPos>().with<replication::Replicated>().without<LiveAvatar>()) {
    (void)pos;
    ecs::Entity link = source_client(w, e);
    if (!link.is_null()) cursors.emplace_back(e, link);
  }
  for (auto [e, link] : cursors) {
    const uint64_t client = client_of(w, link);
    if (!w.has<replication::Replicate>(e)) {
      board_log(w, LogLevel::kInfo,
                fmt::format("[engine] presence: cursor for client {}", commands::PeerId{client}.text()));
      w.insert(e, replication::Replicate{ReplicationTarget::all_except(client)}, replication::ControlledBy{link, true});
    }
    // The engine, not the client, says whose cursor it is.
    pc::CursorMeta want;
    if (const auto* meta = w.get<pc::CursorMeta>(e)) want = *meta;
    want.client_id = client;
    want.label = link_label(w, link);
    const auto* meta = w.get<pc::CursorMeta>(e);
    if (!meta || !(*meta == want)) w.insert(e, want);
  }
}

void spawn_live_avatars(ecs::World& w) {
  std::set<uint64_t> has_avatar;
  for (auto [e, meta] : w.view<const pc::CursorMeta>().with<LiveAvatar>()) has_avatar.insert(meta.client_id);
  std::vector<std::tuple<ecs::Entity, uint64_t, pc::CursorMeta>> todo;  // (link, client, meta)
  for (auto [e, pos, meta] : w.view<const pc::CursorPos, const pc::CursorMeta>().without<LiveAvatar>()) {
    (void)pos;
    ecs::Entity link = source_client(w, e);
    if (link.is_null() || w.has<EarlyCmds>(link)) continue;
    const uint64_t client = client_of(w, link);
    if (!has_avatar.insert(client).second) continue;
    todo.emplace_back(link, client, meta);
  }
  if (todo.empty()) return;
  const MovementWorld mw = movement_world(w);
  const auto* roster = w.get_resource<PresenceRoster>();
  for (auto& [link, client, meta] : todo) {
    const std::string label = link_label(w, link);
    float x = 0, y = 0;
    if (roster && !label.empty()) {
      if (auto it = roster->rows.find(label); it != roster->rows.end()) {
        x = it->second.x;
        y = it->second.y;
      }
    }
    std::tie(x, y) = net::unstick_avatar(mw.obstacles, x, y);
    board_log(w, LogLevel::kInfo,
              fmt::format("[engine] presence: spawning engine-owned avatar for {} (client {}) at ({:.1f},{:.1f})",
                          label, commands::PeerId{client}.text(), x, y));
    ecs::Entity avatar =
        w.spawn(pc::AvatarPos{x, y, 0.0f, false}, pc::CursorMeta{client, label, meta.color}, LiveAvatar{});
    w.insert(avatar, replication::Replicate{}, replication::PredictionTarget{ReplicationTarget::only(client)},
             replication::InterpolationTarget{ReplicationTarget::all_except(client)},
             replication::ControlledBy{link, true});
  }
}

void engine_avatar_movement_dt(ecs::World& w, float dt) {
  std::vector<ecs::Entity> avatars;
  for (auto [e, pos] : w.view<const pc::AvatarPos>().with<LiveAvatar>()) avatars.push_back(e);
  if (avatars.empty()) return;
  const MovementWorld mw = movement_world(w);
  const auto* down = w.get_resource<AvatarDownCheck>();
  const auto is_down = [&](uint64_t client) { return down && down->is_down && down->is_down(w, client); };
  for (ecs::Entity e : avatars) {
    const auto* control = w.get<replication::ControlledBy>(e);
    const auto* meta = w.get<pc::CursorMeta>(e);
    const auto* li = control ? w.get<LinkInputs>(control->link) : nullptr;
    if (!li || !li->any || !meta) continue;
    const net::AvatarInputs& in = li->inputs;
    pc::AvatarPos next = *w.get<pc::AvatarPos>(e);
    if (std::isfinite(in.facing) && std::fabs(next.facing - in.facing) > 0.0001f) next.facing = in.facing;
    next.embodied = in.embodied;
    if (!is_down(meta->client_id)) {
      auto [x, y] = net::step_avatar(mw.obstacles, mw.conveyors, next.x, next.y, in.move_x, in.move_y, dt);
      next.x = x;
      next.y = y;
    }
    if (!(next == *w.get<pc::AvatarPos>(e))) w.insert(e, next);
  }
}

void engine_avatar_movement(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  if (!time) return;
  engine_avatar_movement_dt(w, static_cast<float>(std::chrono::duration<double>(time->fixed_step).count()));
}

}  // namespace vumo::engine::links
