#include "vumo/gui/canvas/shots.hpp"

#include <algorithm>
#include <cmath>

#include "vumo/gui/canvas/game_paint.hpp"

namespace vumo::gui::canvas {
namespace {

// Two rings 0.12 s apart, each 0.35 s, 1.5 cells.
RingSet impact(const ShotTracer& t, float now) {
  return {0.12f, 0.35f, 1.5f, 2, t.x + std::cos(t.dir) * t.length, t.y + std::sin(t.dir) * t.length, now, t.colour};
}

ui::Vec2 screen(const Mapping& map, float x, float y) {
  return {map.origin.x + x * map.cell, map.origin.y + y * map.cell};
}

}  // namespace

bool shot_ready(const ShotEffects& fx, float now) { return !fx.last_shot || now - *fx.last_shot >= kShotCooldown; }

ShotTracer shot_tracer(const ShotWorld& world, float x, float y, float dir, float now, ui::Rgba8 colour) {
  const ShotHit hit = cast_shot_ray(world.rects, world.bugs, x, y, dir);
  return {x, y, dir, hit.distance, kTracerSpeed, now, colour, hit.hit};
}

void take_bug_hits(ShotEffects& fx, std::vector<net::BugHit>& hits, float now) {
  for (const auto& h : hits) {
    fx.bug_hits[h.id] = now;
    fx.rings.push_back({0, 0.18f, 0.55f, 1, h.x, h.y, now, theme::kShot});
  }
  hits.clear();
  std::erase_if(fx.bug_hits, [now](const auto& e) { return now - e.second > 0.12f; });
}

void take_remote_shots(ShotEffects& fx, std::vector<net::ShotFired>& shots, std::optional<uint64_t> local,
                       const ShotWorld& world, float now) {
  for (const auto& s : shots) {
    if (local && s.shooter == *local) continue;
    fx.tracers.push_back(shot_tracer(world, s.from.first, s.from.second, s.dir, now, client_colour(s.shooter)));
  }
  shots.clear();
}

bool paint_shots(ui::Painter& p, ShotEffects& fx, const Mapping& map, float now) {
  std::vector<RingSet> spawned;
  std::erase_if(fx.tracers, [&](const ShotTracer& t) {
    const float travel = std::min((now - t.start) * t.speed, t.length);
    const float tail = std::max(travel - 0.6f, 0.0f);
    const float dx = std::cos(t.dir), dy = std::sin(t.dir);
    const ui::Vec2 a = screen(map, t.x + tail * dx, t.y + tail * dy);
    const ui::Vec2 b = screen(map, t.x + travel * dx, t.y + travel * dy);
    p.line(a, b, {t.colour.r, t.colour.g, t.colour.b, 80}, 3);
    p.line(a, b, theme::kShot, 1.2f);
    if (travel < t.length) return false;
    if (t.hit) spawned.push_back(impact(t, now));
    return true;
  });
  fx.rings.insert(fx.rings.end(), spawned.begin(), spawned.end());
  std::erase_if(fx.rings, [&](const RingSet& r) {
    const float elapsed = now - r.start;
    const float life = r.duration + r.interval * static_cast<float>(r.count - 1);
    if (elapsed > life) return true;
    for (uint8_t i = 0; i < r.count; ++i) {
      const float h = (elapsed - r.interval * static_cast<float>(i)) / r.duration;
      if (h < 0 || h > 1) continue;
      const float radius = (r.radius * (1 - (1 - h) * (1 - h)) + 0.08f) * map.cell;
      p.circle(screen(map, r.x, r.y), radius,
               {r.colour.r, r.colour.g, r.colour.b, static_cast<uint8_t>(std::trunc((1 - h) * 168))}, 1.5f);
    }
    return false;
  });
  return !fx.tracers.empty() || !fx.rings.empty();
}

}  // namespace vumo::gui::canvas
