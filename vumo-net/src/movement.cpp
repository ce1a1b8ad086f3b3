#include "vumo/net/movement.hpp"

#include <cmath>
#include <limits>

namespace vumo::net {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTau = 6.28318530717958647692f;

// cos and sin of k * 2pi / 16 for k = 0..15, each the single-precision value
// of the single-precision angle (so the 90-degree cosine is tiny, not 0).
// Kept as constants so no machine's libm can change the search order.
constexpr float kRing[16][2] = {
    {0x1p+0f, 0x0p+0f},
    {0x1.d906bcp-1f, 0x1.87de2cp-2f},
    {0x1.6a09e6p-1f, 0x1.6a09e6p-1f},
    {0x1.87de2ap-2f, 0x1.d906bcp-1f},
    {-0x1.777a5cp-25f, 0x1p+0f},
    {-0x1.87de3p-2f, 0x1.d906bcp-1f},
    {-0x1.6a09e6p-1f, 0x1.6a09e6p-1f},
    {-0x1.d906cp-1f, 0x1.87de2p-2f},
    {-0x1p+0f, -0x1.777a5cp-24f},
    {-0x1.d906bcp-1f, -0x1.87de2ap-2f},
    {-0x1.6a09e2p-1f, -0x1.6a09eap-1f},
    {-0x1.87de16p-2f, -0x1.d906c2p-1f},
    {0x1.99bc5cp-27f, -0x1p+0f},
    {0x1.87de36p-2f, -0x1.d906bap-1f},
    {0x1.6a09eep-1f, -0x1.6a09dep-1f},
    {0x1.d906bep-1f, -0x1.87de2ap-2f},
};

float clamp_to(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;  // NaN stays NaN and never collides
}

// Brings an angle difference into [-pi, pi]. Differences of ordinary poses
// need one turn at most; a bounded loop keeps hostile values (infinite or so
// large that subtracting 2pi changes nothing) from hanging the tick.
float shortest_turn(float d) {
  if (!std::isfinite(d)) return d;
  for (int i = 0; i < 64 && d > kPi; ++i) d -= kTau;
  for (int i = 0; i < 64 && d < -kPi; ++i) d += kTau;
  if (d > kPi || d < -kPi) {
    d = std::fmod(d, kTau);  // exact, so still the same on every machine
    if (d > kPi) d -= kTau;
    if (d < -kPi) d += kTau;
  }
  return d;
}

}  // namespace

int32_t floor_to_i32_saturating(float v) {
  if (std::isnan(v)) return 0;
  float f = std::floor(v);
  if (f <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

bool avatar_collides(std::span<const ObstacleRect> obstacles, float x, float y, float radius) {
  const float r2 = radius * radius;
  for (const auto& o : obstacles) {
    if (o.width < 0 || o.height < 0) continue;
    // Sums in 64 bits: a rectangle at the edge of the i32 range must not overflow.
    const float left = static_cast<float>(o.x);
    const float right = static_cast<float>(int64_t{o.x} + o.width);
    const float top = static_cast<float>(o.y);
    const float bottom = static_cast<float>(int64_t{o.y} + o.height);
    const float dx = x - clamp_to(x, left, right);
    const float dy = y - clamp_to(y, top, bottom);
    const float dx2 = dx * dx;
    const float dy2 = dy * dy;
    if (dx2 + dy2 < r2) return true;
  }
  return false;
}

std::pair<float, float> step_avatar(std::span<const ObstacleRect> obstacles, std::span<const CellPush> cells, float x,
                                    float y, float move_x, float move_y, float dt) {
  if (!std::isfinite(move_x)) move_x = 0.0f;
  if (!std::isfinite(move_y)) move_y = 0.0f;
  const float len2 = move_x * move_x + move_y * move_y;
  if (len2 > 1.0f) {
    const float len = std::sqrt(len2);
    move_x = move_x / len;
    move_y = move_y / len;
  }
  float vx = dt * (move_x * AVATAR_SPEED);
  float vy = dt * (move_y * AVATAR_SPEED);

  if (!cells.empty()) {
    const int32_t cx = floor_to_i32_saturating(x);
    const int32_t cy = floor_to_i32_saturating(y);
    for (const auto& c : cells) {
      if (c.cell_x == cx && c.cell_y == cy) {
        vx = vx + dt * (2.0f * c.push_x);
        vy = vy + dt * (2.0f * c.push_y);
        break;
      }
    }
  }

  if (vx == 0.0f && vy == 0.0f) return {x, y};
  const float nx = x + vx;
  const float ny = y + vy;
  if (!avatar_collides(obstacles, nx, ny, AVATAR_RADIUS)) return {nx, ny};
  if (vx != 0.0f && !avatar_collides(obstacles, nx, y, AVATAR_RADIUS)) return {nx, y};
  if (vy != 0.0f) {
    if (!avatar_collides(obstacles, x, ny, AVATAR_RADIUS)) return {x, ny};
    return {x, y};
  }
  return {x, y};
}

std::pair<float, float> unstick_avatar(std::span<const ObstacleRect> obstacles, float x, float y) {
  if (!avatar_collides(obstacles, x, y, AVATAR_RADIUS)) return {x, y};
  for (int ring = 1; ring <= 64; ++ring) {
    const float r = 0.5f * static_cast<float>(ring);
    for (const auto& dir : kRing) {
      const float px = x + r * dir[0];
      const float py = y + r * dir[1];
      if (!avatar_collides(obstacles, px, py, AVATAR_RADIUS)) return {px, py};
    }
  }
  return {x, y};
}

protocol::AvatarPos interpolate_avatar_pos(const protocol::AvatarPos& start, const protocol::AvatarPos& end, float t) {
  protocol::AvatarPos out;
  out.x = start.x + (end.x - start.x) * t;
  out.y = start.y + (end.y - start.y) * t;
  const float d = shortest_turn(end.facing - start.facing);
  out.facing = start.facing + t * d;
  out.embodied = t < 0.5f ? start.embodied : end.embodied;
  return out;
}

}  // namespace vumo::net
