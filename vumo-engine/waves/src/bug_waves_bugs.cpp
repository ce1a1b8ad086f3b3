#include <algorithm>
#include <optional>
#include <thread>

#include "steer_pool.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::waves {

namespace pc = protocol;

namespace {

// Below this many bugs one thread steers them sooner than it can hand them out.
constexpr size_t kSteerInParallel = 8192;
constexpr size_t kSteerChunk = 2048;

// World resource: where the bugs step to this frame, the steering threads
// (made for the first large swarm) and each participant's copy of the
// frame's grid, whose scratch is its own.
struct SwarmSteering {
  std::vector<Point> steered;
  std::optional<SteerPool> pool;
  std::vector<ObstacleGrid> grids;
};

// Where each bug of the storage steps to this frame (a bug at 0 hit points,
// killed earlier this frame, waits for its despawn where it is).
void steer_all(SwarmSteering& steering, const ecs::Storage<pc::BugState>& store, const std::vector<Target>& pilots,
               float dt, ObstacleGrid grid) {
  const size_t n = store.size();
  std::vector<Point>& out = steering.steered;
  out.resize(n);
  auto steer_range = [&](size_t begin, size_t end, const ObstacleGrid& obstacles) {
    for (size_t i = begin; i < end; ++i) {
      const pc::BugState& bug = const_cast<ecs::Storage<pc::BugState>&>(store).at_slot(i);
      const Point p{bug.x, bug.y};
      if (bug.hp == 0) {
        out[i] = p;
        continue;
      }
      const auto& target = pilots[*nearest_target(pilots, p)];
      out[i] = steer_bug(obstacles, p, {target.x, target.y}, kBugSpeed, dt);
    }
  };
  if (n < kSteerInParallel) {
    steer_range(0, n, grid);
    return;
  }
  // Up to half the cores: a busy machine takes some workers away for a
  // while, and the frame waits on the last chunk a worker holds.
  if (!steering.pool) steering.pool.emplace(std::min<size_t>(7, std::thread::hardware_concurrency() / 2));
  steering.grids.assign(steering.pool->workers() + 1, std::move(grid));
  steering.pool->run(n, kSteerChunk,
                     [&](size_t begin, size_t end, size_t who) { steer_range(begin, end, steering.grids[who]); });
}

}  // namespace

void tick_bugs_dt(ecs::World& w, float dt, double now) {
  std::vector<Target> pilots;
  for (auto [e, pos, meta] : w.view<const pc::AvatarPos, const pc::CursorMeta>().with<links::LiveAvatar>())
    if (pos.embodied) pilots.push_back({meta.client_id, pos.x, pos.y});
  if (pilots.empty()) return;
  auto& director = w.init_resource<WaveDirector>();
  const float timer = director.contact_timer + dt;
  const bool bite_pass = !(timer < kBiteInterval);
  // The positions are kept only for the bite pass, every half second.
  std::vector<Target> bugs;
  ecs::Storage<pc::BugState>* store = w.find_storage<pc::BugState>();
  if (store) {
    auto& steering = w.init_resource<SwarmSteering>();
    steer_all(steering, *store, pilots, dt, ObstacleGrid(node_obstacles(w), kSteerMargin));
    const std::vector<Point>& steered = steering.steered;
    // The storage walked in its own order, the order of a view of it: a
    // swarm is many bugs, and a view would look each one up three times.
    for (size_t i = 0; i < store->size(); ++i) {
      ecs::Mut<pc::BugState> bug(&store->at_slot(i), &store->ticks_at_slot(i), w.change_tick(), store->newest_change());
      if (bug.read().hp == 0) continue;
      const Point q = steered[i];
      // Written only when it moved: a write marks the bug changed and sends
      // it to the clients that see it again.
      if (q.x != bug.read().x || q.y != bug.read().y) {
        bug->x = q.x;
        bug->y = q.y;
      }
      if (bite_pass) bugs.push_back({bug.read().id, q.x, q.y});
    }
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
