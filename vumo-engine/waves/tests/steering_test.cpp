// Bug steering around nodes and the bite contacts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vumo/engine/waves/wave_geometry.hpp"

namespace vumo::engine::waves {
namespace {

struct SteerCase {
  std::string name;
  std::vector<WaveRect> obstacles;
  Point p, t;
  float speed, dt;
  Point want;
};

TEST(SteerBug, Cases) {
  // A node at x 0..2, y 0..2 whose four corner waypoints are all covered by
  // small nodes, so the bug must head straight at the pilot and slide.
  const std::vector<WaveRect> boxed = {{0, 0, 2, 2},
                                       {-0.6f, -0.6f, 0.2f, 0.2f},
                                       {2.4f, -0.6f, 0.2f, 0.2f},
                                       {2.4f, 2.4f, 0.2f, 0.2f},
                                       {-0.6f, 2.4f, 0.2f, 0.2f}};
  std::vector<WaveRect> boxed_notch = boxed;
  boxed_notch.push_back({-0.6f, 1.355f, 0.2f, 1.0f});
  const float dir_x = 5.4f / std::hypot(5.4f, 0.5f), dir_y = 0.5f / std::hypot(5.4f, 0.5f);
  const SteerCase cases[] = {
      {"open board: straight at speed", {}, {0, 0}, {10, 0}, 2.2f, 0.5f, {1.1f, 0}},
      {"within one step lands on the pilot", {}, {0, 0}, {0.5f, 0}, 2.2f, 0.5f, {0.5f, 0}},
      {"on top of the pilot stays", {}, {3, 4}, {3, 4}, 2.2f, 0.5f, {3, 4}},
      {"inside a node walks straight out", {{4, -1, 2, 2}}, {5, 0}, {10, 0}, 2.0f, 0.1f, {5.2f, 0}},
      {"a node not in the way changes nothing", {{4, 5, 2, 2}}, {0, 0}, {10, 0}, 2.0f, 0.5f, {1, 0}},
      {"step into a node slides along its edge", boxed, {-0.4f, 1}, {5, 1.5f}, 1.0f, 0.1f, {-0.4f, 1 + 0.1f * dir_y}},
      {"no free axis: stays", boxed_notch, {-0.4f, 1}, {5, 1.5f}, 1.0f, 0.1f, {-0.4f, 1}},
  };
  (void)dir_x;
  for (const auto& c : cases) {
    const Point got = steer_bug(c.obstacles, c.p, c.t, c.speed, c.dt);
    EXPECT_NEAR(got.x, c.want.x, 1e-5) << c.name;
    EXPECT_NEAR(got.y, c.want.y, 1e-5) << c.name;
  }
}

TEST(SteerBug, HeadsForTheCheaperCornerOfTheBlockingNode) {
  // Node x 4..6, y -1..1 between bug and pilot; the bug is a little below
  // the middle, so going round by the high-y corners is shorter.
  const WaveRect node{4, -1, 2, 2};
  const Point p{0, 0.2f}, t{10, 0.2f};
  const Point q = steer_bug(std::span<const WaveRect>(&node, 1), p, t, 2.2f, 0.1f);
  const float want = std::atan2(1.5f - 0.2f, 3.5f);
  EXPECT_NEAR(std::atan2(q.y - p.y, q.x - p.x), want, 1e-4);
  EXPECT_NEAR(std::hypot(q.x - p.x, q.y - p.y), 0.22f, 1e-5);
}

TEST(SteerBug, WalksAroundANodeToThePilotWithoutEnteringIt) {
  const WaveRect node{4, -1, 2, 2};
  Point p{0, 0.2f};
  const Point t{10, 0.2f};
  int steps = 0;
  for (; steps < 400 && !(p == t); ++steps) {
    p = steer_bug(std::span<const WaveRect>(&node, 1), p, t, 2.2f, 1.0f / 64);
    ASSERT_FALSE(inside_grown(node, 0.0f, p)) << "step " << steps << " at " << p.x << "," << p.y;
  }
  EXPECT_EQ(p, t);
  // Around the corner is longer than the straight 10 cells, but not by much.
  EXPECT_GT(steps, 10 / (2.2f / 64));
  EXPECT_LT(steps, 14 / (2.2f / 64));
}

TEST(BugContacts, NearestPilotWithinReachInclusive) {
  const Target pilots[] = {{100, 0, 0}, {200, 1.0f, 0}};
  struct Case {
    std::string name;
    std::vector<Target> bugs;
    std::vector<std::pair<uint64_t, uint32_t>> want;
  };
  const Case cases[] = {
      {"exactly 0.6 is bitten", {{1, 0, 0.6f}}, {{100, 1}}},
      {"0.61 is not", {{1, 0, -0.61f}}, {}},
      {"two bugs, one pilot, two bites", {{1, -0.3f, 0}, {2, 0, -0.3f}}, {{100, 1}, {100, 2}}},
      {"between two pilots bites only the nearer", {{3, 0.55f, 0}}, {{200, 3}}},
      {"equal distance bites the earlier pilot", {{4, 0.5f, 0}}, {{100, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(bug_contacts(c.bugs, pilots, kBiteRadius), c.want) << c.name;
  const Target bug{1, 0, 0};
  EXPECT_TRUE(bug_contacts(std::span<const Target>(&bug, 1), {}, kBiteRadius).empty());
}

}  // namespace
}  // namespace vumo::engine::waves
