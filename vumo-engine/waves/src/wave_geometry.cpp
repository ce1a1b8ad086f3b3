#include "vumo/engine/waves/wave_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vumo::engine::waves {

namespace {

constexpr float kTau = 6.2831855f;

uint32_t saturating_add(uint32_t a, uint32_t b) {
  const uint64_t s = uint64_t{a} + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

// 1.4^k by repeated squaring, so the counts are the same on every machine.
double pow_1_4(uint32_t k) {
  double result = 1.0, base = 1.4;
  while (k) {
    if (k & 1u) result *= base;
    base *= base;
    k >>= 1;
  }
  return result;
}

uint64_t splitmix_next(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

float unit_of(uint64_t z) { return static_cast<float>(z >> 40) * (1.0f / 16777216.0f); }

// Slot i of `count` on rings of capacity c: (ring, slot, bugs on the ring).
struct RingSlot {
  uint32_t k, j, m;
};
RingSlot ring_slot(uint32_t i, uint32_t count, uint32_t c) {
  const uint32_t k = i / c;
  const uint32_t j = i - k * c;
  return {k, j, std::min(count - k * c, c)};
}

uint32_t capacity_of(float v) {
  const float f = std::floor(v);
  if (!(f >= 1.0f)) return 1;
  return f >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(f);
}

void ring_points(std::vector<Point>& out, uint32_t count, uint64_t seed, float cx, float cy, float radius) {
  const float r0 = std::max(radius, 1.0f);
  const uint32_t c = capacity_of(r0 * kTau);
  uint64_t state = seed;
  for (uint32_t i = 0; i < count; ++i) {
    const float r = unit_of(splitmix_next(state));
    const auto [k, j, m] = ring_slot(i, count, c);
    const float fm = static_cast<float>(m);
    const float angle = kTau * ((static_cast<float>(j) + 0.5f) / fm + (r - 0.5f) * 0.8f / fm);
    const float rr = r0 + static_cast<float>(k);
    out.push_back({cx + rr * std::cos(angle), cy + rr * std::sin(angle)});
  }
}

Point perimeter_point(float left, float low, float w, float h, float d) {
  if (d < w) return {left + d, low};
  float e = d - w;
  if (e < h) return {left + w, low + e};
  e = d - w - h;
  if (e < w) return {left + w - e, low + h};
  return {left, low + h - (e - w)};
}

void node_ring_points(std::vector<Point>& out, uint32_t count, std::span<const WaveRect> obstacles, uint64_t seed) {
  float min_x = std::numeric_limits<float>::max(), min_y = min_x;
  float max_x = std::numeric_limits<float>::lowest(), max_y = max_x;
  for (const auto& r : obstacles) {
    min_x = std::min(min_x, r.x);
    min_y = std::min(min_y, r.y);
    max_x = std::max(max_x, r.x + r.w);
    max_y = std::max(max_y, r.y + r.h);
  }
  const float left0 = min_x - 8.0f, low0 = min_y - 8.0f;
  const float W = (max_x + 8.0f) - left0, H = (max_y + 8.0f) - low0;
  const Point centre{left0 + W * 0.5f, low0 + H * 0.5f};
  const uint32_t c = capacity_of(2.0f * (W + H));
  uint64_t state = seed;
  for (uint32_t i = 0; i < count; ++i) {
    const float r = unit_of(splitmix_next(state));
    const auto [k, j, m] = ring_slot(i, count, c);
    const float fk = static_cast<float>(k);
    const float left = left0 - fk, low = low0 - fk;
    const float w = W + 2.0f * fk, h = H + 2.0f * fk;
    const float P = 2.0f * (w + h);
    const float s = P / static_cast<float>(m);
    float d = std::fmod((r - 0.5f) * s * 0.8f + s * (static_cast<float>(j) + 0.5f), P);
    if (d < 0) d += std::fabs(P);
    Point p = perimeter_point(left, low, w, h, d);
    for (int push = 0; push < 12; ++push) {
      const bool blocked =
          std::any_of(obstacles.begin(), obstacles.end(), [&](const WaveRect& o) { return inside_grown(o, 2.0f, p); });
      if (!blocked) break;
      const float dx = p.x - centre.x, dy = p.y - centre.y;
      const float len = std::max(std::sqrt(dx * dx + dy * dy), 0.001f);
      p = {p.x + dx / len, p.y + dy / len};
    }
    out.push_back(p);
  }
}

}  // namespace

bool axis_span(float o, float d, float lo, float hi, float eps, float& enter, float& exit) {
  if (std::fabs(d) < eps) {
    if (o < lo || o > hi) return false;
    enter = -std::numeric_limits<float>::infinity();
    exit = std::numeric_limits<float>::infinity();
    return true;
  }
  const float t1 = (lo - o) / d, t2 = (hi - o) / d;
  enter = std::min(t1, t2);
  exit = std::max(t1, t2);
  return true;
}

uint32_t wave_bug_count(uint32_t wave, uint32_t pilots) {
  const uint32_t k = std::min(wave == 0 ? 0u : wave - 1, 1024u);
  const double b_real = std::ceil(6.0 * pow_1_4(k));
  const uint32_t b = b_real >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(b_real);
  const uint64_t extra = pilots == 0 ? 0 : uint64_t{4} * (pilots - 1);
  const uint32_t e = extra > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(extra);
  return std::min(kMaxWaveBugs, saturating_add(b, e));
}

float splitmix_unit(uint64_t seed, uint64_t n) {
  uint64_t state = seed;
  uint64_t z = 0;
  for (uint64_t i = 0; i <= n; ++i) z = splitmix_next(state);
  return unit_of(z);
}

std::vector<Point> wave_spawn_points(uint32_t count, std::span<const WaveRect> obstacles, uint64_t seed, float cx,
                                     float cy, float radius) {
  std::vector<Point> out;
  out.reserve(count);
  if (obstacles.empty()) {
    ring_points(out, count, seed, cx, cy, radius);
  } else {
    node_ring_points(out, count, obstacles, seed);
  }
  return out;
}

bool inside_grown(const WaveRect& r, float m, Point p) {
  return p.x >= r.x - m && p.x <= r.x + r.w + m && p.y >= r.y - m && p.y <= r.y + r.h + m;
}

float ray_wall_limit(std::span<const WaveRect> walls, Point o, float dir, float range) {
  const float dx = std::cos(dir), dy = std::sin(dir);
  float limit = range;
  if (std::fabs(dx) < 1e-6f && std::fabs(dy) < 1e-6f) return limit;
  for (const auto& r : walls) {
    float ex, xx, ey, xy;
    if (!axis_span(o.x, dx, r.x, r.x + r.w, 1e-6f, ex, xx) || !axis_span(o.y, dy, r.y, r.y + r.h, 1e-6f, ey, xy))
      continue;
    const float t_enter = std::max({ex, ey, 0.0f});
    const float t_exit = std::min({xx, xy, limit});
    if (t_enter <= t_exit && t_enter < limit && t_enter > 0.0001f) limit = t_enter;
  }
  return std::min(limit, range);
}

std::optional<uint64_t> ray_hit(std::span<const Target> targets, std::span<const WaveRect> walls, Point o, float dir,
                                float range, float radius, std::optional<uint64_t> skip) {
  const float limit = ray_wall_limit(walls, o, dir, range);
  const float cs = std::cos(dir), sn = std::sin(dir);
  std::optional<uint64_t> best;
  float best_t = 0;
  for (const auto& t : targets) {
    if (skip && t.id == *skip) continue;
    const float ox = o.x - t.x, oy = o.y - t.y;
    const float b = 2.0f * (cs * ox + sn * oy);
    const float c = ox * ox + oy * oy - radius * radius;
    const float disc = b * b - 4.0f * c;
    if (!(disc >= 0.0f)) continue;
    const float q = std::sqrt(disc);
    const float t1 = (-b - q) / 2.0f, t2 = (q - b) / 2.0f;
    const float hit = t1 > 0.0001f ? t1 : t2;
    if (!(std::max(t1, t2) > 0.0001f && hit <= limit)) continue;
    if (!best || hit < best_t) {
      best = t.id;
      best_t = hit;
    }
  }
  return best;
}

std::optional<uint64_t> ray_hit_bug(std::span<const Target> bugs, std::span<const WaveRect> walls, Point origin,
                                    float dir, float range) {
  return ray_hit(bugs, walls, origin, dir, range, kBugRadius);
}

std::optional<uint64_t> ray_hit_avatar(uint64_t shooter, std::span<const Target> avatars,
                                       std::span<const WaveRect> walls, Point origin, float dir, float range) {
  return ray_hit(avatars, walls, origin, dir, range, kAvatarTargetRadius, shooter);
}

}  // namespace vumo::engine::waves
