// Steering through the obstacle grid gives, bit for bit, what steering
// through the whole list gives, on boards where the grid's shortcuts could
// go wrong: rectangles across bucket edges, overlapping, empty or inverted,
// far out, and points on their grown edges.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vumo/engine/waves/wave_geometry.hpp"

namespace vumo::engine::waves {
namespace {

bool same_bits(Point a, Point b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y);
}

std::vector<WaveRect> bench_board() {
  std::vector<WaveRect> out;
  for (int i = 0; i < 50; ++i) out.push_back({float(i % 10 * 6), float(i / 10 * 6), 3, 2});
  return out;
}

std::vector<WaveRect> random_board(uint32_t seed, int n, float spread, float largest) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> at(-spread, spread), size(-1.0f, largest);
  std::vector<WaveRect> out;
  for (int i = 0; i < n; ++i)
    out.push_back({std::round(at(rng)), std::round(at(rng)), std::round(size(rng)), std::round(size(rng))});
  return out;
}

// Nodes side by side, so that corners fall inside neighbours.
std::vector<WaveRect> packed_board() {
  std::vector<WaveRect> out;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 4; ++j) out.push_back({float(i * 3), float(j * 2), 3, 2});
  out.push_back({7, -4, 1, 1});
  return out;
}

struct Board {
  std::string name;
  std::vector<WaveRect> rects;
};

// Points around and inside the rectangles, exactly on their grown edges,
// and a few that are not finite.
std::vector<Point> probes(const std::vector<WaveRect>& rects, uint32_t seed, int n) {
  std::mt19937 rng(seed);
  float lo = -20, hi = 20;
  for (const auto& r : rects) {
    lo = std::min({lo, r.x, r.y});
    hi = std::max({hi, r.x + r.w, r.y + r.h});
  }
  std::uniform_real_distribution<float> any(lo - 30, hi + 30);
  std::vector<Point> out;
  for (int i = 0; i < n; ++i) out.push_back({any(rng), any(rng)});
  for (const auto& r : rects) {
    const float m = kSteerMargin;
    out.push_back({r.x - m, r.y - m});
    out.push_back({r.x + r.w + m, r.y + r.h / 2});
    out.push_back({r.x + r.w / 2, r.y + r.h + m});
    out.push_back({std::nextafter(r.x - m, -1e9f), r.y});
    out.push_back({r.x - 0.5f, r.y - 0.5f});
  }
  out.push_back({std::numeric_limits<float>::quiet_NaN(), 1});
  out.push_back({std::numeric_limits<float>::infinity(), -3});
  return out;
}

TEST(ObstacleGrid, SteersExactlyAsTheWholeList) {
  const Board boards[] = {
      {"the bench board", bench_board()},
      {"overlapping, empty and inverted nodes", random_board(7, 40, 30, 8)},
      {"a sparse wide board", random_board(11, 25, 400, 5)},
      {"packed nodes", packed_board()},
      {"one large node", {{-50, -40, 100, 80}}},
      {"nodes too far out for buckets", {{2e5f, 0, 3, 2}, {0, 0, 3, 2}}},
      {"no nodes", {}},
  };
  for (const auto& board : boards) {
    SCOPED_TRACE(board.name);
    const ObstacleGrid grid(board.rects, kSteerMargin);
    const auto points = probes(board.rects, 3, 600);
    // Few targets, as few pilots: the grid keeps the way on from corners per target.
    const std::vector<Point> targets = {points[0], points[1], {0, 0}, points[2], points[3], points[4], points[5]};
    size_t moved = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      for (size_t k = 0; k < targets.size(); k += 1 + i % 3) {
        for (float dt : {1.0f / 64, 0.75f}) {
          const Point want = steer_bug(board.rects, points[i], targets[k], kBugSpeed, dt);
          const Point got = steer_bug(grid, points[i], targets[k], kBugSpeed, dt);
          ASSERT_TRUE(same_bits(got, want))
              << "from " << points[i].x << "," << points[i].y << " to " << targets[k].x << "," << targets[k].y << ": "
              << got.x << "," << got.y << " against " << want.x << "," << want.y;
          moved += !same_bits(want, points[i]);
        }
      }
    }
    EXPECT_GT(moved, 0u);
  }
}

// Bugs walking around the bench board for many steps, through one grid as
// a frame's bugs do, keep to the paths the whole list gives.
TEST(ObstacleGrid, WalksTheSamePathsStepAfterStep) {
  const auto rects = bench_board();
  const ObstacleGrid grid(rects, kSteerMargin);
  const Point pilots[] = {{-37, -20}, {70, 30}, {27, 3}};
  std::vector<Point> plain, gridded;
  for (int i = 0; i < 40; ++i) plain.push_back({float(i * 7 % 90) - 20, float(i * 13 % 60) - 15});
  gridded = plain;
  for (int step = 0; step < 300; ++step) {
    for (size_t i = 0; i < plain.size(); ++i) {
      const Point t = pilots[(i + step / 100) % 3];
      plain[i] = steer_bug(rects, plain[i], t, kBugSpeed, 1.0f / 64);
      gridded[i] = steer_bug(grid, gridded[i], t, kBugSpeed, 1.0f / 64);
      ASSERT_TRUE(same_bits(plain[i], gridded[i])) << "bug " << i << " step " << step;
    }
  }
}

}  // namespace
}  // namespace vumo::engine::waves
