#pragma once
// The board's shooting game and the operators' presence, as plain
// functions: the shot ray cast, the wave banner's text, health and hit
// memory, and the painters of bugs, avatars and remote cursors.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::canvas {

inline constexpr float kShotRange = 12.0f;
inline constexpr float kBugHitRadius = 0.4f;

struct ShotHit {
  bool hit = false;
  float distance = kShotRange;
};
// Nearest node rectangle (gx, gy, w, h) or bug disc along the ray from
// (x, y) in direction `dir` radians, within the shot range. A ray starting
// inside a rectangle leaves it without hitting it.
ShotHit cast_shot_ray(std::span<const std::array<float, 4>> rects, std::span<const std::array<float, 2>> bugs, float x,
                      float y, float dir);

// "WAVE 2 INCOMING… 3    bugs: 5    score: 40" and the like.
std::string wave_banner_text(uint32_t wave, uint8_t phase, uint32_t countdown_ms, uint32_t alive, uint32_t score);
// The box behind the wave line: the 15-point text centred at the top of
// `canvas`, 14 points down, with 10 x 5 points around it. What shares the
// canvas's top edge keeps out of it.
inline constexpr float kWaveBannerPoints = 15;
Rect wave_banner_box(const Rect& canvas, std::string_view text);

// The palette colour of a client id (its three low bits).
ui::Rgba8 client_colour(uint64_t client_id);

// The local health as last seen: a hit is a drop in hp between two frames
// that both saw a record.
struct HealthMemory {
  bool seen = false;
  uint16_t hp = 0;
  std::optional<float> last_hit;
};
// Updates the memory from this frame's record; true when it was a hit.
bool note_health(HealthMemory& memory, std::optional<std::array<uint16_t, 2>> record, float now);
// The alpha of the red canvas border `since` seconds after a hit; 0 once over.
uint8_t hit_flash_alpha(float since);

struct AvatarLook {
  ui::Rgba8 colour;
  std::string_view label;
  bool sleeping = false;
  std::optional<float> facing;
  std::optional<std::array<uint16_t, 2>> health;  // hp, max
};
float avatar_radius(float cell);
void paint_avatar(ui::Painter& p, const AvatarLook& look, ui::Vec2 at, float bob, float cell);

// One bug, bobbing with its own phase; `hit_age` seconds since it was hit.
void paint_bug(ui::Painter& p, ui::Vec2 centre, uint32_t id, bool boss, float cell, float now,
               std::optional<float> hit_age);

struct RemoteCursorLook {
  ui::Rgba8 colour;
  std::string_view label;
  std::optional<std::array<float, 4>> marquee;  // grid corners
  std::optional<Rect> dragged;                  // the dragged node's screen rectangle
};
void paint_remote_cursor(ui::Painter& p, const RemoteCursorLook& look, ui::Vec2 at, const Mapping& map);

// "Respawning…" and the red border of a recent hit over the canvas.
void paint_overlays(ui::Painter& p, const Rect& canvas, bool dead, std::optional<float> since_hit);

}  // namespace vumo::gui::canvas
