// A large swarm is steered on several threads: every bug steps exactly as
// it would alone, and the pool hands every chunk out once.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <thread>
#include <vector>

#include "steer_pool.hpp"
#include "wave_world.hpp"

namespace vumo::engine::waves {
namespace {

TEST(SwarmSteering, ALargeSwarmStepsAsEachBugAlone) {
  WaveWorld ww;
  for (int i = 0; i < 50; ++i) ww.node(i % 10 * 6, i / 10 * 6, 3, 2);
  const std::vector<Target> pilots = {{1, -37, -20}, {2, -34, -20}, {3, 30, 40}};
  for (const auto& p : pilots) ww.avatar(p.id, p.x, p.y);
  const auto spots = wave_spawn_points(20'000, node_obstacles(ww.w), 7, 0, 0, kSpawnRadius);
  for (uint32_t i = 0; i < spots.size(); ++i) ww.bug(i, spots[i].x, spots[i].y, i % 97 == 0 ? 0 : 3);
  const auto before = ww.bugs();
  const auto obstacles = node_obstacles(ww.w);
  for (int frame = 0; frame < 2; ++frame) {
    const auto start = ww.bugs();
    tick_bugs_dt(ww.w, 1.0f / 64, 1.0);
    const auto after = ww.bugs();
    ASSERT_EQ(after.size(), start.size());
    for (size_t i = 0; i < start.size(); ++i) {
      Point want{start[i].x, start[i].y};
      if (start[i].hp > 0) {
        const auto& t = pilots[*nearest_target(pilots, want)];
        want = steer_bug(obstacles, want, {t.x, t.y}, kBugSpeed, 1.0f / 64);
      }
      ASSERT_EQ(std::bit_cast<uint64_t>(Point{after[i].x, after[i].y}), std::bit_cast<uint64_t>(want))
          << "bug " << i << " frame " << frame;
    }
  }
  EXPECT_NE(ww.bugs()[1].x, before[1].x);
}

TEST(SteerPool, EveryIndexGoesToOneCallAndLateWorkersFindNothing) {
  for (size_t workers : {0u, 1u, 3u}) {
    SteerPool pool(workers);
    for (size_t n : {0u, 1u, 1000u, 4097u}) {
      std::vector<std::atomic<int>> hits(n);
      std::atomic<size_t> wrong_who{0};
      pool.run(n, 64, [&](size_t begin, size_t end, size_t who) {
        if (who > pool.workers()) ++wrong_who;
        for (size_t i = begin; i < end; ++i) ++hits[i];
        // A slow chunk: the other participants take the rest meanwhile.
        if (begin == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << workers << " workers, index " << i << " of " << n;
      EXPECT_EQ(wrong_who.load(), 0u);
    }
  }
}

}  // namespace
}  // namespace vumo::engine::waves
