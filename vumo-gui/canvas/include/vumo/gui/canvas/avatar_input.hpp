#pragma once
// The avatar's controls on their way to the engine and the locally
// predicted avatar moved with the engine's own movement rule, so the avatar
// answers at once and the engine's position later corrects it.
//
//   attach_avatar_input_marker(world);       // every frame: marks the avatar this client predicts
//   buffer_avatar_input(world);              // every frame: CharInput → inputs, sent on change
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

// The engine holds a link's newest inputs until others arrive, so steady
// inputs need not travel every frame: a change leaves in its own frame and
// the next kInputRepeats - 1 (the avatar channel may lose a packet), steady
// inputs once every kInputKeepAlive frames, so a lost change heals within a
// second. A new link or a newly named avatar counts as a change.
inline constexpr uint32_t kInputRepeats = 5;
inline constexpr uint32_t kInputKeepAlive = 64;

// World resource: the current inputs, the frame count, and how often they
// changed (a change only when a value really differs); then what was last
// sent, and on which link to which avatar.
struct AvatarInputState {
  net::AvatarInputs inputs;
  uint32_t tick = 0;
  uint64_t changes = 0;
  uint32_t repeats_left = 0;
  std::optional<uint32_t> sent_tick{};
  ecs::Entity link = ecs::Entity::null();
  uint64_t target = 0;
};

// On the avatar this client predicts: the target of its avatar input.
struct AvatarInputMarker {};

// Marks each avatar that became predicted on this client since the last run
// with AvatarInputMarker, printing "[NET] predicted avatar arrived (entity
// {e}) — marking it for this client's input" on standard output.
void attach_avatar_input_marker(ecs::World& world);

// Copies CharInput into AvatarInputState and sends it as an
// AvatarInputMessage on the avatar channel when due (above); nothing
// without exactly one link.
void buffer_avatar_input(ecs::World& world);

// One step of the one predicted avatar (none or several: nothing); a dead
// avatar (its Health at 0) turns but does not move.
void predicted_avatar_movement(ecs::World& world, float dt);

}  // namespace vumo::gui::canvas
