#pragma once
// The avatar's controls on their way to the engine and the locally
// predicted avatar moved with the engine's own movement rule, so the avatar
// answers at once and the engine's position later corrects it.
//
//   buffer_avatar_input(world);              // every frame: CharInput → inputs, sent on the link
//   predicted_avatar_movement(world, dt);    // every fixed step

#include <optional>

#include "vumo/ecs/world.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::gui::canvas {

// World resource written by the canvas: movement keys, aim and avatar mode.
struct CharInput {
  std::optional<float> facing;
  float move_x = 0, move_y = 0;
  bool embodied = false;
};

// World resource: the inputs as last sent, the tick they went with, and how
// often they changed (a change only when a value really differs).
struct AvatarInputState {
  net::AvatarInputs inputs;
  uint32_t tick = 0;
  uint64_t changes = 0;
};

// Copies CharInput into AvatarInputState and sends it as an
// AvatarInputMessage on the avatar channel; nothing without exactly one link.
void buffer_avatar_input(ecs::World& world);

// One step of the one predicted avatar (none or several: nothing); a dead
// avatar (its Health at 0) turns but does not move.
void predicted_avatar_movement(ecs::World& world, float dt);

}  // namespace vumo::gui::canvas
