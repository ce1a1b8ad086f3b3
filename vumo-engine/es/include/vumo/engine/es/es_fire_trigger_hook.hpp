#pragma once
// The ES drive's answer to an operator's loop fire on the board: the
// commands layer sits below the ES target, so the drive lends it a hook.
//
//   install_fire_trigger_hook(world);   // once, before the first frame
//
// Promises:
//   - After it, every accepted FireTrigger command asks unrecognized_fire_reason
//     with the world's RecognizedLoops about the fired node; without that
//     resource (no topology watch) nothing is said.
//   - Installing twice keeps one hook.
#include "vumo/ecs/world.hpp"

namespace vumo::engine::es {

void install_fire_trigger_hook(ecs::World& w);

}  // namespace vumo::engine::es
