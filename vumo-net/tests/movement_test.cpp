#include "vumo/net/movement.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <tuple>
#include <limits>
#include <vector>

namespace vumo::net {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(AvatarCollides, EdgeDistanceIsStrictAndOddRectanglesAreSafe) {
  std::vector<ObstacleRect> wall{{0, 0, 1, 1}};
  EXPECT_FALSE(avatar_collides(wall, -0.3f, 0.5f, AVATAR_RADIUS));  // exactly the radius: free
  EXPECT_TRUE(avatar_collides(wall, -0.2999f, 0.5f, AVATAR_RADIUS));
  EXPECT_TRUE(avatar_collides(wall, 0.5f, 0.5f, AVATAR_RADIUS));  // inside
  EXPECT_FALSE(avatar_collides({}, 0.5f, 0.5f, AVATAR_RADIUS));
  EXPECT_FALSE(avatar_collides(wall, kNaN, 0.5f, AVATAR_RADIUS));
  // Negative sizes and sums beyond the i32 range neither crash nor overflow.
  std::vector<ObstacleRect> odd{{0, 0, -3, 2}, {std::numeric_limits<int32_t>::max(), 0, 10, 10}};
  EXPECT_FALSE(avatar_collides(odd, -1.0f, 1.0f, AVATAR_RADIUS));
}

TEST(StepAvatar, InputIsNormalisedScaledAndSanitised) {
  const float dt = 0.5f;
  struct Case {
    float mx, my, want_x, want_y;
  };
  const float diag = dt * ((1.0f / std::sqrt(2.0f)) * 6.0f);
  const Case cases[] = {
      {1, 1, diag, diag},   // full diagonal moves at speed 6, not 6*sqrt(2)
      {0.5f, 0, 1.5f, 0},   // half input: 3 cells per second
      {kNaN, 1, 0, 3.0f},   // NaN counts as 0
      {kInf, -kInf, 0, 0},  // infinities count as 0: no move at all
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto [x, y] = step_avatar({}, {}, 0, 0, c.mx, c.my, dt);
    EXPECT_FLOAT_EQ(x, c.want_x) << c.mx << "," << c.my;
    EXPECT_FLOAT_EQ(y, c.want_y) << c.mx << "," << c.my;
  }
  // The normalised diagonal is computed bit-exactly the way the rule says.
  const float len = std::sqrt(2.0f);
  auto [x, y] = step_avatar({}, {}, 0, 0, 1, 1, dt);
  EXPECT_EQ(x, dt * ((1.0f / len) * 6.0f));
  EXPECT_EQ(x, y);
}

TEST(StepAvatar, PushingCellMovesWithoutInputAndOnlyFirstMatchCounts) {
  std::vector<CellPush> cells{{0, 0, 1, 0}, {0, 0, 0, 5}, {3, 3, 0, 1}};
  auto [x, y] = step_avatar({}, cells, 0.5f, 0.5f, 0, 0, 0.25f);
  EXPECT_EQ(x, 0.5f + 0.25f * 2.0f);
  EXPECT_EQ(y, 0.5f);
  // Negative coordinates round toward minus infinity: (-0.5, -0.5) is cell (-1, -1).
  std::vector<CellPush> neg{{-1, -1, 0, 1}};
  auto [nx, ny] = step_avatar({}, neg, -0.5f, -0.5f, 0, 0, 0.5f);
  EXPECT_EQ(nx, -0.5f);
  EXPECT_EQ(ny, -0.5f + 1.0f);
  // NaN and huge positions map to a cell without undefined conversions.
  EXPECT_EQ(floor_to_i32_saturating(kNaN), 0);
  EXPECT_EQ(floor_to_i32_saturating(1e30f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(floor_to_i32_saturating(-kInf), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(floor_to_i32_saturating(-0.5f), -1);
}

TEST(StepAvatar, BlockedMovesSlideOrStop) {
  std::vector<ObstacleRect> wall{{5, 0, 1, 10}};  // x 5..6, y 0..10
  const float dt = 1.0f / 30.0f;
  // Straight into the wall: x blocked, no y component, so the avatar stays.
  auto [x1, y1] = step_avatar(wall, {}, 4.65f, 5.0f, 0.5f, 0, dt);
  EXPECT_EQ(x1, 4.65f);
  EXPECT_EQ(y1, 5.0f);
  // Diagonal: slides along y.
  auto [x2, y2] = step_avatar(wall, {}, 4.65f, 5.0f, 0.5f, 0.5f, dt);
  EXPECT_EQ(x2, 4.65f);
  EXPECT_EQ(y2, 5.0f + dt * (0.5f * 6.0f));
  EXPECT_NEAR(y2, 5.1f, 1e-5);
  // Slides along x when only y is blocked.
  std::vector<ObstacleRect> floor_{{0, 5, 10, 1}};
  auto [x3, y3] = step_avatar(floor_, {}, 2.0f, 4.65f, 0.5f, 0.5f, dt);
  EXPECT_EQ(x3, 2.0f + dt * (0.5f * 6.0f));
  EXPECT_EQ(y3, 4.65f);
}

TEST(UnstickAvatar, PrefersTheRightOnTheFirstFreeRingAndGivesUpBeyond32) {
  std::vector<ObstacleRect> block{{0, 0, 1, 1}};
  auto [fx, fy] = unstick_avatar(block, 5.0f, 5.0f);  // already free
  EXPECT_EQ(fx, 5.0f);
  EXPECT_EQ(fy, 5.0f);
  // Centre of a 1x1 block: 0.5 away is still within the radius of the edge.
  auto [x, y] = unstick_avatar(block, 0.5f, 0.5f);
  EXPECT_EQ(x, 0.5f + 1.0f);  // ring 1.0, angle 0
  EXPECT_EQ(y, 0.5f);
  std::vector<ObstacleRect> huge{{-100, -100, 200, 200}};
  auto [hx, hy] = unstick_avatar(huge, 0.0f, 0.0f);
  EXPECT_EQ(hx, 0.0f);
  EXPECT_EQ(hy, 0.0f);
  // Straight up (k = 4) uses the tiny non-zero cosine of the f32 angle.
  std::vector<ObstacleRect> all_but_up{{-10, -10, 20, 10}, {-10, 0, 10, 10}, {1, 0, 9, 10}};
  auto [ux, uy] = unstick_avatar(all_but_up, 0.5f, -0.5f);
  EXPECT_NE(ux, 0.5f);
  EXPECT_NEAR(ux, 0.5f, 1e-6);
  EXPECT_GT(uy, 0.0f);
}

TEST(InterpolateAvatarPos, FacingTurnsShortWayAndEmbodiedSwitchesAtHalf) {
  protocol::AvatarPos a{0, 0, 3.0f, false};
  protocol::AvatarPos b{10, -10, -3.0f, true};
  auto mid = interpolate_avatar_pos(a, b, 0.5f);
  EXPECT_EQ(mid.x, 5.0f);
  EXPECT_EQ(mid.y, -5.0f);
  const float d = (-3.0f - 3.0f) + 6.28318530717958647692f;
  EXPECT_EQ(mid.facing, 3.0f + 0.5f * d);  // through pi, not through 0
  EXPECT_GT(mid.facing, 3.0f);
  EXPECT_TRUE(mid.embodied);
  EXPECT_FALSE(interpolate_avatar_pos(a, b, 0.4999f).embodied);
  // The result is not normalised.
  EXPECT_GT(interpolate_avatar_pos(a, b, 1.0f).facing, 3.14159265f);
}

TEST(InterpolateAvatarPos, HostileFacingsEndWithoutHanging) {
  protocol::AvatarPos a{0, 0, 0, false};
  for (float f : {kInf, -kInf, kNaN, 1e30f, -1e30f, 3e38f}) {
    protocol::AvatarPos b{1, 1, f, true};
    auto p = interpolate_avatar_pos(a, b, 0.25f);
    if (std::isfinite(f)) {
      EXPECT_LE(std::fabs(p.facing), 3.15f) << f;
    }
  }
}

}  // namespace
}  // namespace vumo::net

namespace vumo::net {
namespace {

// A long walk through walls and pushing cells ends on exactly these bits on
// every machine; a change here means prediction and authority would drift.
TEST(AvatarDeterminism, LongWalkEndsOnFixedBits) {
  std::vector<ObstacleRect> walls{{3, -2, 1, 6}, {-4, 4, 9, 1}, {-5, -5, 2, 2}};
  std::vector<CellPush> cells{{1, 1, 1, 0}, {2, 2, 0, -1}, {-1, 0, 0.5f, 0.5f}};
  float x = 0.5f, y = 0.5f;
  for (int i = 0; i < 2000; ++i) {
    const float mx = static_cast<float>(i % 7 - 3) / 2.5f;
    const float my = static_cast<float>(i % 5 - 2) / 1.5f;
    std::tie(x, y) = step_avatar(walls, cells, x, y, mx, my, 1.0f / 64.0f);
    if (i % 97 == 0) std::tie(x, y) = unstick_avatar(walls, x, y);
  }
  auto end = interpolate_avatar_pos({x, y, 3.0f, false}, {y, x, -2.5f, true}, 0.3f);
  EXPECT_EQ(std::bit_cast<uint32_t>(x), 1052089239u);
  EXPECT_EQ(std::bit_cast<uint32_t>(y), 1057343691u);
  EXPECT_EQ(std::bit_cast<uint32_t>(end.facing), 1078921603u);
}

}  // namespace
}  // namespace vumo::net
