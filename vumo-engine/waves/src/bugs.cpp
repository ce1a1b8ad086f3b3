#include "vumo/ecs/time.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::waves {

namespace pc = protocol;

void tick_bugs_dt(ecs::World& w, float dt, double now) {
  std::vector<Target> pilots;
  for (auto [e, pos, meta] : w.view<const pc::AvatarPos, const pc::CursorMeta>().with<links::LiveAvatar>())
    if (pos.embodied) pilots.push_back({meta.client_id, pos.x, pos.y});
  if (pilots.empty()) return;
  auto& director = w.init_resource<WaveDirector>();
  const ObstacleGrid obstacles(node_obstacles(w), kSteerMargin);
  const float timer = director.contact_timer + dt;
  const bool bite_pass = !(timer < kBiteInterval);
  // The positions are kept only for the bite pass, every half second.
  std::vector<Target> bugs;
  ecs::Storage<pc::BugState>* store = w.find_storage<pc::BugState>();
  // The storage walked in its own order, the order of a view of it: a swarm
  // is many bugs, and a view would look each one up three times.
  for (size_t i = 0, n = store ? store->size() : 0; i < n; ++i) {
    ecs::Mut<pc::BugState> bug(&store->at_slot(i), &store->ticks_at_slot(i), w.change_tick(), store->newest_change());
    // A bug killed earlier this frame waits for its despawn where it is.
    if (bug.read().hp == 0) continue;
    const Point p{bug.read().x, bug.read().y};
    const auto& target = pilots[*nearest_target(pilots, p)];
    const Point q = steer_bug(obstacles, p, {target.x, target.y}, kBugSpeed, dt);
    // Written only when it moved: a write marks the bug changed and sends it
    // to the clients that see it again.
    if (q.x != p.x || q.y != p.y) {
      bug->x = q.x;
      bug->y = q.y;
    }
    if (bite_pass) bugs.push_back({bug.read().id, q.x, q.y});
  }
  director.contact_timer = timer;
  if (!bite_pass) return;
  director.contact_timer = 0;
  for (const auto& [client, bug] : bug_contacts(bugs, pilots, kBiteRadius)) damage_client(w, client, kBiteDamage, now);
}

void tick_bugs(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  if (!time) return;
  tick_bugs_dt(w, static_cast<float>(time->delta_secs()), time->elapsed_secs());
}

}  // namespace vumo::engine::waves
