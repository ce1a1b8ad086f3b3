#pragma once
// The engine's `es_drive` system: the ES drive's frame with the wire gate of
// the script grants and the script runtime's fire requests.

#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::scripts {

void es_drive(ecs::World& w);
// Provides "es_drive".
void provide_es_drive_system(SystemTable& table);

}  // namespace vumo::engine::scripts
