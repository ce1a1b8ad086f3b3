#pragma once
// The engine step and loop emission: engine time moves only here, one
// millisecond at a time, and every timed effect is a journaled record.
//
//   es_engine_advance(engine, 16);   // one frame: loop check, stages, expiry
//   LoopTick t{.now = es_engine_now_ms(engine), .manual = true, .loop_id = "loop-1",
//              .belt_id = "belt-1", .interval_ms = 1000, .capacity = 8, .payload = "tick"};
//   auto emitted = emit_loop_tick(engine, t);   // under the caller's exclusive borrow
//
// Promises:
//   - Each millisecond sets the clock first, so everything journaled in it
//     carries that time; an error ends the step there, with the clock at that
//     millisecond and what was journaled before it kept.
//   - A paused, not-due or full loop emits nothing and is no error.
//   - Expiry releases every Active lease whose expires_at_ms has been reached,
//     in belt id then lease id order, and drops a stage's hold on it.
#include <cstdint>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/core/es/es_engine.hpp"

namespace vumo::core::es {

struct LoopTick {
  uint64_t now = 0;
  bool manual = false;
  bool ignore_pause = false;
  std::string loop_id;       // the tick's trigger id
  std::string belt_id;       // receives the package
  uint64_t interval_ms = 1;  // below 1 counts as 1
  uint64_t capacity = 0;     // the belt's; 0 never emits
  std::string payload;       // becomes the package's payload, a JSON string
};

struct LoopEmission {
  bool emitted = false;
  bool operator==(const LoopEmission&) const = default;
};

// Moves the clock n milliseconds, doing each millisecond's timed work. Takes
// the exclusive borrow for its whole run.
base::Result<void, EsError> es_engine_advance(EsEngine& engine, uint64_t n);

// Emits one tick of a loop onto a belt when the loop may emit now, journaling
// a TickEmit. The caller holds the exclusive borrow.
base::Result<LoopEmission, EsError> emit_loop_tick(EsEngine& engine, const LoopTick& tick);

// The step's timed offer for the topology's own loop.
base::Result<LoopEmission, EsError> advance_topology_loop(EsEngine& engine, uint64_t now);

}  // namespace vumo::core::es
