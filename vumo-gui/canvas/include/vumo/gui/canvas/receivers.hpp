#pragma once
// The engine's board messages taken off the link each frame: the catalog,
// wire activity pulses, bug hits, shots, and a line for every node that
// arrives by replication. Each drains every inbox, so nothing waits for the
// next frame; the pulse list keeps the last 0.7 s, the hit and shot lists
// the newest 256.

#include "vumo/base/log.hpp"
#include "vumo/ecs/system.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/state.hpp"

namespace vumo::gui::canvas {

// World resource: where the canvas writes its lines.
struct CanvasLog {
  base::Log log;
};

inline constexpr size_t kFxCap = 256;
inline constexpr float kTraceLifeSeconds = 0.7f;

void receive_catalog(ecs::World& world);
void receive_activity(ecs::World& world);
void receive_activity_at(ecs::World& world, Clock::time_point now);
void receive_bug_hits(ecs::World& world);
void receive_shots(ecs::World& world);
// A system: the nodes whose replication arrived since it last ran.
void log_arrived_nodes(ecs::World& world);
// A system: the other operators' cursors whose identity arrived or changed
// since it last ran, with the label the engine gave them.
void log_remote_cursors(ecs::World& world);

}  // namespace vumo::gui::canvas
