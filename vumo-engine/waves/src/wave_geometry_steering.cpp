#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "vumo/engine/waves/wave_geometry.hpp"

namespace vumo::engine::waves {

namespace {

constexpr float kClearance = kSteerMargin;
constexpr float kCornerOffset = 0.5f;
constexpr float kCornerClearance = 0.34965f;

float dist(Point a, Point b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }
float dist2(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

using Corners = ObstacleGrid::Corners;

// The whole list as the candidates of every query, for the plain overload.
struct ListObstacles {
  std::span<const WaveRect> rects;
  template <class F>
  bool any_near_point(Point, F&& f) const {
    for (size_t i = 0; i < rects.size(); ++i)
      if (f(i)) return true;
    return false;
  }
  template <class F, class Done>
  void walk_segment(Point, Point, F&& f, Done&&) const {
    for (size_t i = 0; i < rects.size(); ++i) f(i);
  }
  // Nothing kept: every step works its corners out afresh.
  mutable Corners scratch;
  template <class WorkOut>
  Corners& corners(size_t, WorkOut&& work_out) const {
    scratch = work_out();
    return scratch;
  }
};

// The grid's buckets as the candidates, and its corners kept.
struct GridObstacles {
  const ObstacleGrid& grid;
  std::span<const WaveRect> rects = grid.rects();
  template <class F>
  bool any_near_point(Point p, F&& f) const {
    for (uint32_t i : grid.near_point(p))
      if (f(i)) return true;
    return false;
  }
  template <class F, class Done>
  void walk_segment(Point a, Point b, F&& f, Done&& done) const {
    grid.walk_segment(a, b, f, done);
  }
  template <class WorkOut>
  Corners& corners(size_t i, WorkOut&& work_out) const {
    return grid.corners(static_cast<uint32_t>(i), work_out);
  }
};

template <class Obstacles>
bool inside_any(const Obstacles& o, Point p) {
  return o.any_near_point(p, [&](size_t i) { return inside_grown(o.rects[i], kClearance, p); });
}

// Whether the segment's span on one axis lies so far to one side of [lo, hi]
// that the slab test finds no entry however it rounds: its steps round by a
// part in 2^24 of their values, and this leaves a part in 10^5 (a NaN or an
// infinity is never beyond).
bool beyond(float a, float b, float lo, float hi) {
  const float room = 1e-5f * (std::fabs(a) + std::fabs(b) + std::fabs(lo) + std::fabs(hi) + 1.0f);
  return std::max(a, b) < std::min(lo, hi) - room || std::min(a, b) > std::max(lo, hi) + room;
}

// The entry parameter in [0, 1] of the segment a->b into r grown by m, or
// none. Most segments a bug asks about pass well beside the node: those are
// told by their span alone, without the divisions.
std::optional<float> segment_entry(const WaveRect& r, float m, Point a, Point b) {
  const float x0 = r.x - m, x1 = r.x + r.w + m, y0 = r.y - m, y1 = r.y + r.h + m;
  if (beyond(a.x, b.x, x0, x1) || beyond(a.y, b.y, y0, y1)) return std::nullopt;
  const float dx = b.x - a.x, dy = b.y - a.y;
  if (std::fabs(dx) < 1e-9f && std::fabs(dy) < 1e-9f) return std::nullopt;
  float ex, xx, ey, xy;
  if (!axis_span(a.x, dx, x0, x1, 1e-9f, ex, xx) || !axis_span(a.y, dy, y0, y1, 1e-9f, ey, xy)) return std::nullopt;
  const float enter = std::max({ex, ey, 0.0f});
  const float exit = std::min({xx, xy, 1.0f});
  if (!(enter <= exit)) return std::nullopt;
  return enter;
}

// The crossed rectangle with the smallest entry; the earlier one on equal
// entries, whatever order the candidates come in. The walk may stop once the
// rest enter later than the best so far.
template <class Obstacles>
std::optional<size_t> first_blocker(const Obstacles& o, Point p, Point t) {
  std::optional<size_t> best;
  float best_entry = 0;
  o.walk_segment(
      p, t,
      [&](size_t i) {
        auto entry = segment_entry(o.rects[i], kClearance, p, t);
        if (entry && (!best || *entry < best_entry || (*entry == best_entry && i < *best))) {
          best = i;
          best_entry = *entry;
        }
      },
      [&](float t_from) { return best && t_from > best_entry; });
  return best;
}

bool clear(const WaveRect& blocker, Point a, Point b) { return !segment_entry(blocker, kCornerClearance, a, b); }

// The blocker's corners 0.5 outside it, which of them lie in no node and
// which of them see each other past the blocker.
template <class Obstacles>
Corners work_out_corners(const Obstacles& obstacles, const WaveRect& b) {
  const float o = kCornerOffset;
  Corners c;
  c.at = {Point{b.x - o, b.y - o}, Point{b.x + b.w + o, b.y - o}, Point{b.x + b.w + o, b.y + b.h + o},
          Point{b.x - o, b.y + b.h + o}};
  for (size_t i = 0; i < 4; ++i) {
    c.free[i] = !inside_any(obstacles, c.at[i]);
    for (size_t j = 0; j < 4; ++j) c.sees[i][j] = clear(b, c.at[i], c.at[j]);
  }
  return c;
}

// The way on from corner k to t: straight when the blocker leaves it clear,
// else by the cheapest other corner that sees both, else straight after all.
float onward_cost(const WaveRect& b, const Corners& corners, size_t k, Point t) {
  const Point c = corners.at[k];
  if (clear(b, c, t)) return dist(c, t);
  std::optional<float> around;
  for (size_t j = 0; j < 4; ++j) {
    const Point c2 = corners.at[j];
    if (c2 == c || !corners.sees[k][j] || !clear(b, c2, t)) continue;
    const float cost = dist(c, c2) + dist(c2, t);
    if (!around || cost < *around) around = cost;
  }
  return around ? *around : dist(c, t);
}

uint64_t bits_of(Point t) {
  uint32_t x, y;
  std::memcpy(&x, &t.x, sizeof x);
  std::memcpy(&y, &t.y, sizeof y);
  return uint64_t{x} << 32 | y;
}

// The onward costs towards t, from those kept for the last targets (bugs
// chase few pilots), or a new slot in place of the oldest.
Corners::Onward& onward_towards(Corners& corners, Point t) {
  const uint64_t key = bits_of(t);
  for (uint8_t i = 0; i < corners.onward_used; ++i)
    if (corners.onward[i].target == key) return corners.onward[i];
  const uint8_t slot = corners.onward_used < corners.onward.size() ? corners.onward_used++ : corners.onward_next;
  corners.onward_next = static_cast<uint8_t>((slot + 1) % corners.onward.size());
  corners.onward[slot] = Corners::Onward{key, {}, {}};
  return corners.onward[slot];
}

// The cheapest corner 0.5 outside the blocker that p can reach, or t.
template <class Obstacles>
Point corner_waypoint(const Obstacles& obstacles, size_t blocker, Point p, Point t) {
  const WaveRect& b = obstacles.rects[blocker];
  Corners& corners = obstacles.corners(blocker, [&] { return work_out_corners(obstacles, b); });
  Corners::Onward& onward = onward_towards(corners, t);
  std::optional<Point> best;
  float best_cost = 0;
  for (size_t k = 0; k < 4; ++k) {
    const Point c = corners.at[k];
    if (dist2(c, p) < 1e-6f || !corners.free[k] || !clear(b, p, c)) continue;
    if (!onward.known[k]) {
      onward.cost[k] = onward_cost(b, corners, k, t);
      onward.known[k] = true;
    }
    const float cost = dist(p, c) + onward.cost[k];
    if (!best || cost < best_cost) {
      best = c;
      best_cost = cost;
    }
  }
  return best ? *best : t;
}

template <class Obstacles>
Point steer(const Obstacles& obstacles, Point p, Point t, float speed, float dt) {
  const bool escaping = inside_any(obstacles, p);
  Point waypoint = t;
  if (!escaping) {
    if (auto blocker = first_blocker(obstacles, p, t)) waypoint = corner_waypoint(obstacles, *blocker, p, t);
  }
  const float dx = waypoint.x - p.x, dy = waypoint.y - p.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  const float step = speed * dt;
  const Point q = (len > 1e-6f && len > step) ? Point{p.x + dx / len * step, p.y + dy / len * step} : waypoint;
  if (escaping || obstacles.rects.empty() || !inside_any(obstacles, q)) return q;
  const Point along_x{q.x, p.y}, along_y{p.x, q.y};
  const bool x_free = !inside_any(obstacles, along_x), y_free = !inside_any(obstacles, along_y);
  if (x_free && y_free) return dist2(along_y, waypoint) < dist2(along_x, waypoint) ? along_y : along_x;
  if (x_free) return along_x;
  if (y_free) return along_y;
  return p;
}

}  // namespace

Point steer_bug(std::span<const WaveRect> obstacles, Point p, Point t, float speed, float dt) {
  return steer(ListObstacles{obstacles, {}}, p, t, speed, dt);
}

Point steer_bug(const ObstacleGrid& obstacles, Point p, Point t, float speed, float dt) {
  return steer(GridObstacles{obstacles}, p, t, speed, dt);
}

std::vector<std::pair<uint64_t, uint32_t>> bug_contacts(std::span<const Target> bugs, std::span<const Target> pilots,
                                                        float radius) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  for (const auto& bug : bugs) {
    const Point p{bug.x, bug.y};
    auto i = nearest_target(pilots, p);
    if (i && dist2({pilots[*i].x, pilots[*i].y}, p) <= radius * radius)
      out.emplace_back(pilots[*i].id, static_cast<uint32_t>(bug.id));
  }
  return out;
}

}  // namespace vumo::engine::waves
