#include "vumo/gui/canvas/game_paint.hpp"

#include <algorithm>
#include <cmath>

#include "vumo/gui/canvas/tiles.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include <fmt/format.h>

namespace vumo::gui::canvas {
namespace {

using ui::FontFace;
using ui::Rgba8;
using ui::Vec2;

// A narrowed [near, far] along one axis; false when the ray misses the slab.
bool slab(float origin, float d, float lo, float hi, float& near, float& far) {
  if (std::abs(d) < 0.000001f) return origin >= lo && origin <= hi;
  float t0 = (lo - origin) / d, t1 = (hi - origin) / d;
  if (t0 > t1) std::swap(t0, t1);
  near = std::max(near, t0);
  far = std::min(far, t1);
  return true;
}

}  // namespace

ShotHit cast_shot_ray(std::span<const std::array<float, 4>> rects, std::span<const std::array<float, 2>> bugs, float x,
                      float y, float dir) {
  const float dx = std::cos(dir), dy = std::sin(dir);
  ShotHit out;
  for (const auto& [gx, gy, w, h] : rects) {
    float near = 0, far = out.distance;
    if (!slab(x, dx, gx, gx + w, near, far) || !slab(y, dy, gy, gy + h, near, far)) continue;
    if (near > far) continue;
    if (near > 0.0001f && near < out.distance) out = {true, near};
  }
  for (const auto& [bx, by] : bugs) {
    const float fx = x - bx, fy = y - by;
    const float q = 2 * (dx * fx + dy * fy);
    const float c = fx * fx + fy * fy - kBugHitRadius * kBugHitRadius;
    const float disc = q * q - 4 * c;
    if (disc < 0) continue;
    const float t1 = (-q - std::sqrt(disc)) / 2, t2 = (std::sqrt(disc) - q) / 2;
    const float t = t1 > 0.0001f ? t1 : t2 > 0.0001f ? t2 : -1;
    if (t < 0) continue;
    if (t < out.distance) out = {true, t};
  }
  return out;
}

std::string wave_banner_text(uint32_t wave, uint8_t phase, uint32_t countdown_ms, uint32_t alive, uint32_t score) {
  const uint32_t secs = countdown_ms / 1000 + (countdown_ms % 1000 != 0 ? 1 : 0);
  std::string head;
  switch (phase) {
    case 1:
      head = fmt::format("WAVE {} INCOMING… {}", std::max<uint32_t>(wave, 1), secs);
      break;
    case 2:
      head = fmt::format("WAVE {}", wave);
      break;
    case 3:
      head = fmt::format("WAVE {} CLEARED — next in {}", wave, secs);
      break;
    default:
      head = "AWAITING HORDE";
      break;
  }
  return fmt::format("{}    bugs: {}    score: {}", head, alive, score);
}

Rect wave_banner_box(const Rect& canvas, std::string_view text) {
  const float w = text_width(text, kWaveBannerPoints);
  const float cx = (canvas.min.x + canvas.max.x) / 2, top = canvas.min.y + 14;
  return {{cx - w / 2 - 10, top - 5}, {cx + w / 2 + 10, top + kWaveBannerPoints + 5}};
}

Rgba8 client_colour(uint64_t client_id) {
  const auto c = connection::presence_colour(client_id);
  return {c[0], c[1], c[2], 255};
}

bool note_health(HealthMemory& memory, std::optional<std::array<uint16_t, 2>> record, float now) {
  const bool hit = memory.seen && record && (*record)[0] < memory.hp;
  if (hit) memory.last_hit = now;
  memory.seen = record.has_value();
  memory.hp = record ? (*record)[0] : 0;
  return hit;
}

uint8_t hit_flash_alpha(float since) {
  if (since < 0 || since >= 0.35f) return 0;
  return static_cast<uint8_t>(std::trunc((1 - since / 0.35f) * 0.45f * 255));
}

float avatar_radius(float cell) { return std::clamp(0.3f * cell, 4.0f, 14.0f); }

void paint_avatar(ui::Painter& p, const AvatarLook& look, Vec2 at, float bob, float cell) {
  const float r = avatar_radius(cell);
  Vec2 c{at.x, at.y - bob};
  if (look.facing) {
    c.x += 0.18f * r * std::cos(*look.facing);
    c.y += 0.18f * r * std::sin(*look.facing);
  }
  p.circle_filled(c, r, look.colour);
  p.circle(c, r, theme::kCanvas, 1.5f);
  if (look.health && (*look.health)[1] != 0) {
    const float k = std::min(static_cast<float>((*look.health)[0]) / static_cast<float>((*look.health)[1]), 1.0f);
    const float bw = 0.9f * cell, bh = std::clamp(0.1f * cell, 3.0f, 6.0f);
    const Vec2 tl{at.x - bw / 2, c.y - r - bh - 3};
    p.rect_filled(tl, {tl.x + bw, tl.y + bh}, theme::kGameGround, 1);
    const auto ch = [](float v) { return static_cast<uint8_t>(std::min(std::trunc(v), 255.0f)); };
    p.rect_filled(tl, {tl.x + k * bw, tl.y + bh}, {ch(224 * (1 - k) + 48 * k), ch(64 * (1 - k) + 208 * k), 64, 255}, 1);
  }
  if (look.facing) {
    const Vec2 d{std::cos(*look.facing), std::sin(*look.facing)}, n{-d.y, d.x};
    const Vec2 s{c.x + 0.7f * r * d.x + 0.35f * r * n.x, c.y + 0.7f * r * d.y + 0.35f * r * n.y};
    const float len = std::max(0.5f * cell, 8.0f);
    const Vec2 e{s.x + len * d.x, s.y + len * d.y};
    p.line(s, e, theme::kCanvas, 3.5f);
    p.line(s, e, theme::kTextCool, 1.5f);
  }
  if (!look.label.empty())
    p.text_styled({at.x - text_width(look.label, theme::kMinTextPoints) / 2, at.y + r + 3}, look.colour, look.label,
                  FontFace::Mono, theme::kMinTextPoints);
  if (look.sleeping)
    p.text_styled({at.x + 0.9f * r, at.y - 2 - r - theme::kMinTextPoints}, theme::kAsleep, "zzz", FontFace::Mono,
                  theme::kMinTextPoints);
}

void paint_bug(ui::Painter& p, Vec2 centre, uint32_t id, bool boss, float cell, float now,
               std::optional<float> hit_age) {
  const float r = std::clamp(cell * (boss ? 0.42f : 0.3f), 4.0f, 16.0f);
  const Vec2 c{centre.x, centre.y + cell * 0.06f * std::sin(6 * now + static_cast<float>(id))};
  p.circle_filled(c, r, boss ? theme::kBoss : theme::kBug);
  p.circle(c, r, theme::kSurface, 1.5f);
  if (boss) p.circle_filled(c, 0.35f * r, theme::kBossCore);
  if (hit_age) {
    const float k = 1 - std::clamp(*hit_age / 0.12f, 0.0f, 1.0f);
    p.circle_filled(c, r, {255, 255, 255, static_cast<uint8_t>(std::trunc(k * 208))});
  }
}

void paint_remote_cursor(ui::Painter& p, const RemoteCursorLook& look, Vec2 at, const Mapping& map) {
  const Rgba8 c{look.colour.r, look.colour.g, look.colour.b, 255};
  if (look.marquee) {
    const auto& m = *look.marquee;
    const Vec2 a{map.origin.x + m[0] * map.cell, map.origin.y + m[1] * map.cell};
    const Vec2 b{map.origin.x + m[2] * map.cell, map.origin.y + m[3] * map.cell};
    p.rect_filled(a, b, {c.r, c.g, c.b, 24});
    p.rect(a, b, c, 0, 1.5f);
  }
  if (look.dragged) p.rect(look.dragged->min, look.dragged->max, c, 0, 2);
  const std::vector<Vec2> arrow = {at, {at.x + 11, at.y + 4.5f}, {at.x + 6.5f, at.y + 6.5f}, {at.x + 4.5f, at.y + 11}};
  p.polygon_filled(arrow, c);
  p.polygon(arrow, theme::kCanvas, 1);
  // An empty label has nothing to frame.
  if (look.label.empty()) return;
  const Vec2 box{at.x + 13, at.y + 11};
  const Vec2 size{text_width(look.label, theme::kMinTextPoints) + 8, 10 + 4};
  p.rect_filled(box, {box.x + size.x, box.y + size.y}, theme::kLabelBackSolid);
  p.rect(box, {box.x + size.x, box.y + size.y}, c, 0, 1);
  p.text_styled({box.x + 4, box.y + 2}, c, look.label, FontFace::Mono, theme::kMinTextPoints);
}

void paint_overlays(ui::Painter& p, const Rect& canvas, bool dead, std::optional<float> since_hit) {
  if (dead) {
    const Vec2 c = canvas.centre();
    p.text_styled({c.x - text_width("Respawning…", 22) / 2, c.y - 11}, theme::kRespawn, "Respawning…", FontFace::Mono,
                  22);
  }
  if (since_hit) {
    const uint8_t a = hit_flash_alpha(*since_hit);
    if (a == 0) return;
    const float w = std::clamp(std::min(canvas.max.x - canvas.min.x, canvas.max.y - canvas.min.y) * 0.04f, 6.0f, 40.0f);
    p.rect({canvas.min.x + w / 2, canvas.min.y + w / 2}, {canvas.max.x - w / 2, canvas.max.y - w / 2}, {224, 32, 32, a},
           0, w);
  }
}

}  // namespace vumo::gui::canvas
