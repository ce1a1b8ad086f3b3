#pragma once
// The engine runtime's systems for the engine's schedule plan, and the
// chain's flush timer.

#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::startup {

inline constexpr float kChainFlushPeriodSecs = 0.05f;

// Its accumulated frame time.
struct ChainFlushTimer {
  float accumulated = 0;
};

// Update: once kChainFlushPeriodSecs of frame time has gathered, has the
// chain's buffered lines written out and synced, so a buffered event reaches
// events.jsonl within that time whether or not clients are connected. With
// a FrameCommit in the world the frame's commit does the sync; without one
// it is done here.
void flush_chain_timer(ecs::World& w);

// Adds every system of the agents, scripts, drains and cloud rooms to `table`.
void provide_runtime_systems(SystemTable& table);

}  // namespace vumo::engine::startup
