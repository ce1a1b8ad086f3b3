#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "vumo/engine/waves/wave_geometry.hpp"

namespace vumo::engine::waves {

namespace {

constexpr float kClearance = 0.35f;
constexpr float kCornerOffset = 0.5f;
constexpr float kCornerClearance = 0.34965f;

float dist(Point a, Point b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }
float dist2(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

bool inside_any(std::span<const WaveRect> obstacles, Point p) {
  return std::any_of(obstacles.begin(), obstacles.end(), [&](const WaveRect& r) { return inside_grown(r, kClearance, p); });
}

// The entry parameter in [0, 1] of the segment a->b into r grown by m, or none.
std::optional<float> segment_entry(const WaveRect& r, float m, Point a, Point b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  if (std::fabs(dx) < 1e-9f && std::fabs(dy) < 1e-9f) return std::nullopt;
  float ex, xx, ey, xy;
  if (!axis_span(a.x, dx, r.x - m, r.x + r.w + m, 1e-9f, ex, xx) ||
      !axis_span(a.y, dy, r.y - m, r.y + r.h + m, 1e-9f, ey, xy))
    return std::nullopt;
  const float enter = std::max({ex, ey, 0.0f});
  const float exit = std::min({xx, xy, 1.0f});
  if (!(enter <= exit)) return std::nullopt;
  return enter;
}

bool clear(const WaveRect& blocker, Point a, Point b) { return !segment_entry(blocker, kCornerClearance, a, b); }

std::optional<size_t> first_blocker(std::span<const WaveRect> obstacles, Point p, Point t) {
  std::optional<size_t> best;
  float best_entry = 0;
  for (size_t i = 0; i < obstacles.size(); ++i) {
    auto entry = segment_entry(obstacles[i], kClearance, p, t);
    if (entry && (!best || *entry < best_entry)) {
      best = i;
      best_entry = *entry;
    }
  }
  return best;
}

// The cheapest corner 0.5 outside the blocker that p can reach, or t.
Point corner_waypoint(std::span<const WaveRect> obstacles, const WaveRect& b, Point p, Point t) {
  const float o = kCornerOffset;
  const std::array<Point, 4> corners = {Point{b.x - o, b.y - o}, Point{b.x + b.w + o, b.y - o},
                                        Point{b.x + b.w + o, b.y + b.h + o}, Point{b.x - o, b.y + b.h + o}};
  std::optional<Point> best;
  float best_cost = 0;
  for (const Point& c : corners) {
    if (dist2(c, p) < 1e-6f || inside_any(obstacles, c) || !clear(b, p, c)) continue;
    float via = dist(c, t);
    if (!clear(b, c, t)) {
      std::optional<float> around;
      for (const Point& c2 : corners) {
        if (c2 == c || !clear(b, c, c2) || !clear(b, c2, t)) continue;
        const float cost = dist(c, c2) + dist(c2, t);
        if (!around || cost < *around) around = cost;
      }
      if (around) via = *around;
    }
    const float cost = dist(p, c) + via;
    if (!best || cost < best_cost) {
      best = c;
      best_cost = cost;
    }
  }
  return best ? *best : t;
}

}  // namespace

Point steer_bug(std::span<const WaveRect> obstacles, Point p, Point t, float speed, float dt) {
  const bool escaping = inside_any(obstacles, p);
  Point waypoint = t;
  if (!escaping) {
    if (auto blocker = first_blocker(obstacles, p, t)) waypoint = corner_waypoint(obstacles, obstacles[*blocker], p, t);
  }
  const float dx = waypoint.x - p.x, dy = waypoint.y - p.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  const float step = speed * dt;
  const Point q = (len > 1e-6f && len > step) ? Point{p.x + dx / len * step, p.y + dy / len * step} : waypoint;
  if (escaping || obstacles.empty() || !inside_any(obstacles, q)) return q;
  const Point along_x{q.x, p.y}, along_y{p.x, q.y};
  const bool x_free = !inside_any(obstacles, along_x), y_free = !inside_any(obstacles, along_y);
  if (x_free && y_free) return dist2(along_y, waypoint) < dist2(along_x, waypoint) ? along_y : along_x;
  if (x_free) return along_x;
  if (y_free) return along_y;
  return p;
}

std::optional<size_t> nearest_target(std::span<const Target> targets, Point p) {
  std::optional<size_t> best;
  float best_d = 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    const float d = dist2({targets[i].x, targets[i].y}, p);
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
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
