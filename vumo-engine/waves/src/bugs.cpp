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
  const auto obstacles = node_obstacles(w);
  std::vector<Target> bugs;
  for (auto [e, bug] : w.view<pc::BugState>()) {
    // A bug killed earlier this frame waits for its despawn where it is.
    if (bug.read().hp == 0) continue;
    const Point p{bug.read().x, bug.read().y};
    const auto& target = pilots[*nearest_target(pilots, p)];
    const Point q = steer_bug(obstacles, p, {target.x, target.y}, kBugSpeed, dt);
    // Written only when it moved: a write marks the bug changed and sends it
    // to every client again.
    if (q.x != p.x || q.y != p.y) {
      bug->x = q.x;
      bug->y = q.y;
    }
    bugs.push_back({bug.read().id, q.x, q.y});
  }
  director.contact_timer += dt;
  if (director.contact_timer < kBiteInterval) return;
  director.contact_timer = 0;
  for (const auto& [client, bug] : bug_contacts(bugs, pilots, kBiteRadius)) damage_client(w, client, kBiteDamage, now);
}

void tick_bugs(ecs::World& w) {
  const auto* time = w.get_resource<ecs::Time>();
  if (!time) return;
  tick_bugs_dt(w, static_cast<float>(time->delta_secs()), time->elapsed_secs());
}

}  // namespace vumo::engine::waves
