// Wave sizes, spawn rings, shot rays and their wall clipping.
#include <gtest/gtest.h>

#include <cmath>

#include "vumo/engine/waves/wave_geometry.hpp"

namespace vumo::engine::waves {
namespace {

float dist(Point a, float x, float y) { return std::hypot(a.x - x, a.y - y); }

TEST(WaveBugCount, GrowsByFourTenthsPerWaveAndFourPerExtraPilot) {
  const uint32_t one_pilot[] = {6, 9, 12, 17, 24, 33, 46, 64, 89, 124};
  for (uint32_t w = 1; w <= 10; ++w) {
    EXPECT_EQ(wave_bug_count(w, 1), one_pilot[w - 1]) << "wave " << w;
    EXPECT_EQ(wave_bug_count(w, 2), one_pilot[w - 1] + 4) << "wave " << w;
    EXPECT_EQ(wave_bug_count(w, 5), one_pilot[w - 1] + 16) << "wave " << w;
  }
}

TEST(WaveBugCount, CapIsFirstReachedAtWaveThirtyAndSaturates) {
  struct Case {
    uint32_t wave, pilots, want;
  };
  const Case cases[] = {
      {19, 1, 2'562},
      {19, 3, 2'570},
      {20, 1, 3'586},
      {29, 1, 74'087},
      {29, 3, 74'095},
      {30, 1, kMaxWaveBugs},
      {31, 1, kMaxWaveBugs},
      {UINT32_MAX, 1, kMaxWaveBugs},
      {1, UINT32_MAX, kMaxWaveBugs},
      {0, 1, 6},
      {1, 0, 6},
  };
  EXPECT_EQ(kMaxWaveBugs, 100'000u);
  for (const auto& c : cases) EXPECT_EQ(wave_bug_count(c.wave, c.pilots), c.want) << c.wave << "/" << c.pilots;
  for (uint32_t w = 1; w < 30; ++w) EXPECT_LT(wave_bug_count(w, 1), kMaxWaveBugs) << w;
}

TEST(SplitMix, SameSeedSameJitterInUnitRange) {
  EXPECT_EQ(splitmix_unit(7, 3), splitmix_unit(7, 3));
  EXPECT_NE(splitmix_unit(7, 3), splitmix_unit(8, 3));
  for (uint64_t n = 0; n < 200; ++n) {
    const float r = splitmix_unit(n, n);
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 1.0f);
  }
}

TEST(WaveSpawnPoints, WithoutNodesRingsOfFiftySixAroundTheCentre) {
  const auto pts = wave_spawn_points(120, {}, 3, 10.0f, -4.0f, kSpawnRadius);
  ASSERT_EQ(pts.size(), 120u);
  for (size_t i = 0; i < pts.size(); ++i) {
    const float ring = i < 56 ? 9.0f : i < 112 ? 10.0f : 11.0f;
    EXPECT_NEAR(dist(pts[i], 10.0f, -4.0f), ring, 1e-3) << "bug " << i;
  }
  // Jitter stays within 0.4 of a slot: bug 0 of a full ring sits near angle tau/112.
  const float a0 = std::atan2(pts[0].y + 4.0f, pts[0].x - 10.0f);
  EXPECT_NEAR(a0, 6.2831855f * 0.5f / 56.0f, 6.2831855f * 0.4f / 56.0f + 1e-4f);
  EXPECT_EQ(wave_spawn_points(120, {}, 3, 10.0f, -4.0f, kSpawnRadius)[77],
            pts[77]);  // the same wave always yields the same points
}

TEST(WaveSpawnPoints, SmallRadiusCountsAsOne) {
  const auto pts = wave_spawn_points(3, {}, 1, 0, 0, 0.2f);
  for (const auto& p : pts) EXPECT_NEAR(dist(p, 0, 0), 1.0f, 1e-4);
}

TEST(WaveSpawnPoints, AroundNodesOnTheGrownBoxAndOutOfEveryNode) {
  // One 4x2 node at (10, 20): grown box x 2..22, y 12..30, W 20, H 18, capacity 76.
  const WaveRect node{10, 20, 4, 2};
  const auto pts = wave_spawn_points(80, std::span<const WaveRect>(&node, 1), 5, 999, 999, kSpawnRadius);
  ASSERT_EQ(pts.size(), 80u);
  for (size_t i = 0; i < pts.size(); ++i) {
    const float k = i < 76 ? 0.0f : 1.0f;
    const Point p = pts[i];
    const bool on_x_edge = std::fabs(p.x - (2 - k)) < 1e-3 || std::fabs(p.x - (22 + k)) < 1e-3;
    const bool on_y_edge = std::fabs(p.y - (12 - k)) < 1e-3 || std::fabs(p.y - (30 + k)) < 1e-3;
    EXPECT_TRUE(on_x_edge || on_y_edge) << "bug " << i << " at " << p.x << "," << p.y;
    EXPECT_FALSE(inside_grown(node, 2.0f, p)) << "bug " << i;
  }
  // The walk starts on the low edge in increasing x: slot 0 of 76 on a
  // perimeter of 76 lies about half a cell right of the low-left corner.
  EXPECT_NEAR(pts[0].y, 12.0f, 1e-4);
  EXPECT_NEAR(pts[0].x, 2.5f, 0.41f);
}

TEST(WaveSpawnPoints, NoBugSpawnsInsideANodeGrownByTwo) {
  const WaveRect nodes[] = {{0, 0, 1, 1}, {40, 0, 1, 1}, {16, -12, 8, 8}};
  const auto pts = wave_spawn_points(200, nodes, 9, 0, 0, kSpawnRadius);
  for (const auto& p : pts)
    for (const auto& n : nodes) EXPECT_FALSE(inside_grown(n, 2.0f, p)) << p.x << "," << p.y;
}

TEST(RayHit, RangeCountsFromTheNearEdge) {
  struct Case {
    float bug_x;
    bool hit;
  };
  const Case cases[] = {{12.3f, true}, {12.5f, false}, {0.5f, true}, {-2.0f, false}};
  for (const auto& c : cases) {
    const Target bug{7, c.bug_x, 0};
    auto hit = ray_hit_bug(std::span<const Target>(&bug, 1), {}, {0, 0}, 0.0f, kShotRange);
    EXPECT_EQ(hit.has_value(), c.hit) << c.bug_x;
  }
}

TEST(RayHit, NearestWinsAndEqualDistancesKeepTheEarlier) {
  const Target bugs[] = {{1, 6, 0.1f}, {2, 3, -0.2f}, {3, 3, -0.2f}, {4, 2, 3}};
  EXPECT_EQ(ray_hit_bug(bugs, {}, {0, 0}, 0.0f, kShotRange), 2u);
  // Straight down (y grows downwards).
  EXPECT_EQ(ray_hit_bug(bugs, {}, {2, 0}, 1.5707964f, kShotRange), 4u);
}

TEST(RayHit, NodesStopShotsUnlessTheShooterStandsInside) {
  const WaveRect wall{4, -1, 2, 2};
  const Target bug{9, 8, 0};
  struct Case {
    Point origin;
    bool hit;
  };
  const Case cases[] = {{{0, 0}, false}, {{5, 0}, true}, {{4, 0}, true}, {{0, 5}, true}};
  for (const auto& c : cases) {
    const float dir = std::atan2(bug.y - c.origin.y, bug.x - c.origin.x);
    auto hit =
        ray_hit_bug(std::span<const Target>(&bug, 1), std::span<const WaveRect>(&wall, 1), c.origin, dir, kShotRange);
    EXPECT_EQ(hit.has_value(), c.hit) << c.origin.x << "," << c.origin.y;
  }
  // A node beyond the target does not matter.
  const WaveRect far{20, -1, 2, 2};
  EXPECT_TRUE(ray_hit_bug(std::span<const Target>(&bug, 1), std::span<const WaveRect>(&far, 1), {0, 0}, 0, kShotRange));
}

TEST(RayHit, AxisAlignedRaysOnlyMeetNodesInTheirSpan) {
  // Straight up along x = 3: a node spanning x 3..5 (bound inclusive) stops it, one at x 3.5..5 does not.
  const Target bug{1, 3, -8};
  const WaveRect touching{3, -5, 2, 1}, beside{3.5f, -5, 2, 1};
  const float up = -1.5707964f;
  EXPECT_FALSE(
      ray_hit_bug(std::span<const Target>(&bug, 1), std::span<const WaveRect>(&touching, 1), {3, 0}, up, kShotRange));
  EXPECT_TRUE(
      ray_hit_bug(std::span<const Target>(&bug, 1), std::span<const WaveRect>(&beside, 1), {3, 0}, up, kShotRange));
}

TEST(RayHit, AvatarShotSkipsTheShooterAndUsesTheSmallerCircle) {
  const Target avatars[] = {{1, 0, 0}, {2, 5, 0.35f}, {3, 8, 0.25f}};
  EXPECT_EQ(ray_hit_avatar(1, avatars, {}, {0, 0}, 0, kShotRange), 3u);
  EXPECT_EQ(ray_hit_avatar(2, avatars, {}, {10, 0}, 3.1415927f, kShotRange), 3u);
  EXPECT_EQ(ray_hit_avatar(3, avatars, {}, {8, -0.25f}, 3.1415927f, kShotRange), 1u);
}

TEST(RayHit, NonFiniteInputHitsNothing) {
  const Target bug{1, 3, 0};
  EXPECT_FALSE(ray_hit_bug(std::span<const Target>(&bug, 1), {}, {0, 0}, NAN, kShotRange));
  EXPECT_FALSE(ray_hit_bug(std::span<const Target>(&bug, 1), {}, {NAN, 0}, 0, kShotRange));
}

}  // namespace
}  // namespace vumo::engine::waves
