#pragma once
// Shots on the board: the cooldown, tracers that streak to where the ray
// cast ended, impact rings, the white flash of a hit bug, and the remote
// operators' shots replayed locally. Times are the GUI clock in seconds.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::gui::canvas {

inline constexpr float kShotCooldown = 0.4f;
inline constexpr float kTracerSpeed = 20.0f;

struct RingSet {
  float interval = 0, duration = 0, radius = 0;
  uint8_t count = 1;
  float x = 0, y = 0, start = 0;
  ui::Rgba8 colour;
};
struct ShotTracer {
  float x = 0, y = 0, dir = 0, length = 0, speed = kTracerSpeed, start = 0;
  ui::Rgba8 colour;
  bool hit = false;
};

// What obstacles a shot meets this frame: node rectangles and bug centres.
struct ShotWorld {
  std::vector<std::array<float, 4>> rects;
  std::vector<std::array<float, 2>> bugs;
};

struct ShotEffects {
  std::vector<ShotTracer> tracers;
  std::vector<RingSet> rings;
  std::map<uint32_t, float> bug_hits;  // bug id → time of its last hit
  std::optional<float> last_shot;
  std::optional<std::array<float, 2>> aim;  // grid point, kept when the pointer leaves
};

bool shot_ready(const ShotEffects& fx, float now);
// A tracer from (x, y) along `dir` to where the ray cast stops.
ShotTracer shot_tracer(const ShotWorld& world, float x, float y, float dir, float now, ui::Rgba8 colour);

// Hits become rings and flashes; flashes older than 0.12 s end.
void take_bug_hits(ShotEffects& fx, std::vector<net::BugHit>& hits, float now);
// Shots of the other operators become tracers; the own echo is dropped.
void take_remote_shots(ShotEffects& fx, std::vector<net::ShotFired>& shots, std::optional<uint64_t> local,
                       const ShotWorld& world, float now);

// Tracers then rings; finished ones are removed, a tracer that hit leaves
// its impact rings. True while any remain (the canvas keeps repainting).
bool paint_shots(ui::Painter& p, ShotEffects& fx, const Mapping& map, float now);

}  // namespace vumo::gui::canvas
