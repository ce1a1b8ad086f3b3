#pragma once
// The engine runtime's systems for the engine's schedule plan, and the
// chain's flush timer.

#include "vumo/engine/runtime/runtime_namespace.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::runtime {

inline constexpr float kChainFlushPeriodSecs = 0.05f;

// Its accumulated frame time.
struct ChainFlushTimer {
  float accumulated = 0;
};

// Update: once kChainFlushPeriodSecs of frame time has gathered, writes the
// chain's buffered lines out and syncs them, so a buffered event reaches
// events.jsonl within that time whether or not clients are connected.
void flush_chain_timer(ecs::World& w);

// Adds every system defined by the runtime module to `table`.
void provide_runtime_systems(SystemTable& table);

}  // namespace vumo::engine::runtime
