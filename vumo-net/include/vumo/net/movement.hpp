#pragma once
// Avatar movement rules shared by the engine (authoritative, fixed step) and
// the desktop client (prediction). They must give bit-identical results on
// every machine: single-precision arithmetic only, no fused multiply-add (the
// library is built with -ffp-contract=off), no library trigonometry at run
// time, and saturating float-to-integer conversions.
//
// Board coordinates are f32 in cell units: cell (i, j) covers [i, i+1] x
// [j, j+1]. None of these functions keeps state or allocates.
#include <cstdint>
#include <span>
#include <utility>

#include "vumo/protocol/components.hpp"

namespace vumo::net {

inline constexpr float AVATAR_RADIUS = 0.3f;
inline constexpr float AVATAR_SPEED = 6.0f;  // cells per second at full input

// A solid rectangle from (x, y) over width x height cells. A rectangle with
// a negative width or height covers nothing.
struct ObstacleRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// A cell that pushes an avatar standing on it along (push_x, push_y).
struct CellPush {
  int32_t cell_x = 0;
  int32_t cell_y = 0;
  float push_x = 0;
  float push_y = 0;
};

// True when the circle of `radius` around (x, y) overlaps a rectangle
// (touching at exactly the radius is free; NaN never collides).
bool avatar_collides(std::span<const ObstacleRect> obstacles, float x, float y, float radius);

// One step of `dt` seconds with sliding along the free axis.
std::pair<float, float> step_avatar(std::span<const ObstacleRect> obstacles, std::span<const CellPush> cells, float x,
                                    float y, float move_x, float move_y, float dt);

// The first free point on rings of 0.5 to 32 cells (16 directions each,
// starting to the right), or (x, y) when it is free or nothing is.
std::pair<float, float> unstick_avatar(std::span<const ObstacleRect> obstacles, float x, float y);

// The pose between two poses at fraction t; facing turns the short way.
protocol::AvatarPos interpolate_avatar_pos(const protocol::AvatarPos& start, const protocol::AvatarPos& end, float t);

// floor(v) as i32, saturating at the limits; NaN gives 0.
int32_t floor_to_i32_saturating(float v);

}  // namespace vumo::net
