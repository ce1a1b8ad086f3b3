#pragma once
// A small engine world for the bug-wave systems: live avatars, nodes, bugs,
// client links and a log that the test reads.
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::engine::waves {

namespace pc = protocol;

struct WaveWorld {
  ecs::World w;
  std::vector<std::string> lines;

  WaveWorld() {
    w.insert_resource(EngineLog{[this](LogLevel, std::string_view l) { lines.emplace_back(l); }});
    w.init_resource<WaveDirector>();
    w.init_resource<CombatRoster>();
    w.init_resource<commands::ClientLinks>();
  }
  ecs::Entity avatar(uint64_t client, float x, float y, bool embodied = true) {
    return w.spawn(pc::AvatarPos{x, y, 0, embodied}, pc::CursorMeta{client, "op", {}}, links::LiveAvatar{});
  }
  ecs::Entity node(int32_t x, int32_t y, int32_t wd, int32_t h,
                   pc::ProtocolNodeKind kind = pc::ProtocolNodeKind::Agent) {
    return w.spawn(pc::GridPos{x, y}, pc::GridSize{wd, h}, pc::NodeKindTag{kind});
  }
  ecs::Entity bug(uint32_t id, float x, float y, uint8_t hp = 3, uint8_t kind = 0) {
    return w.spawn(pc::BugState{id, x, y, hp, kind}, replication::Replicate{});
  }
  commands::ClientLink& link(uint64_t client) {
    auto& links = w.get_resource<commands::ClientLinks>()->links;
    links.emplace_back(commands::PeerId{client});
    return links.back();
  }
  commands::ClientLink& link_of(uint64_t client) {
    return *w.get_resource<commands::ClientLinks>()->find(commands::PeerId{client});
  }
  void shoot(uint64_t client, float dir, std::string weapon = "pistol", float fx = 99, float fy = 99) {
    link_of(client).received.emplace_back(net::ShotFired{12345, {fx, fy}, dir, std::move(weapon)});
  }
  template <class M>
  std::vector<M> sent(uint64_t client) {
    std::vector<M> out;
    for (const auto& m : link_of(client).messages)
      if (const auto* v = std::get_if<M>(&m)) out.push_back(*v);
    return out;
  }
  // Health entities are spawned by commands: apply them.
  void sync_health() {
    sync_health_entities(w);
    w.flush();
  }
  const pc::Health* health(uint64_t client) {
    auto& roster = *w.get_resource<CombatRoster>();
    auto it = roster.entities.find(client);
    return it == roster.entities.end() ? nullptr : w.get<pc::Health>(it->second);
  }
  const Dead* dead(uint64_t client) {
    auto& roster = *w.get_resource<CombatRoster>();
    auto it = roster.entities.find(client);
    return it == roster.entities.end() ? nullptr : w.get<Dead>(it->second);
  }
  std::vector<pc::BugState> bugs() {
    std::vector<pc::BugState> out;
    for (auto [e, b] : w.view<const pc::BugState>()) out.push_back(b);
    return out;
  }
  WaveDirector& director() { return *w.get_resource<WaveDirector>(); }
  size_t count_lines(std::string_view part) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

}  // namespace vumo::engine::waves
