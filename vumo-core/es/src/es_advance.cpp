#include "vumo/core/es/es_advance.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "es_steps.hpp"

namespace vumo::core::es {

namespace {

using es_steps::one_step;

// The missed intervals a coalescing loop counts; the other policy counts none.
uint64_t missed_ticks(const EsEngine& engine, const LoopState* loop, uint64_t now, uint64_t interval) {
  if (!std::holds_alternative<CatchupCoalesce>(engine.topology().loop.catchup)) return 0;
  uint64_t elapsed = now;
  if (loop != nullptr && loop->last_emit_due_ms)
    elapsed = now > *loop->last_emit_due_ms ? now - *loop->last_emit_due_ms : 0;
  const uint64_t quotient = elapsed / interval;
  return quotient == 0 ? 0 : quotient - 1;
}

TickEmit tick_record(const EsEngine& engine, const LoopTick& t, const LoopState* loop, uint64_t interval) {
  const std::string& workflow_id = engine.topology().workflow_id;
  const uint64_t seq = loop == nullptr ? 1 : loop->last_seq + 1;
  const BeltState* belt = es_steps::find_belt(engine.folded(), t.belt_id);
  Envelope e;
  e.item_id = fmt::format("{}-tick-{}", t.loop_id, seq);
  e.kind = Kind::Event;
  e.lineage = Lineage{workflow_id, TickId{t.loop_id, seq}, 0, t.loop_id};
  e.ikey = digest_ikey(workflow_id, e.lineage.tick_id, 0);
  e.payload = t.payload;
  e.enqueued_at_ms = t.now;
  return TickEmit{t.loop_id,
                  t.belt_id,
                  seq,
                  t.now,
                  missed_ticks(engine, loop, t.now, interval),
                  belt == nullptr ? 0 : belt->next_offset,
                  std::move(e),
                  one_step(t.manual ? TraceActor::External : TraceActor::EngineTimer,
                           t.manual ? "loop.emit.manual" : "loop.emit", t.loop_id, t.now)};
}

// Releases every Active lease whose time has come, in a fixed order so a
// replayed run journals the same records.
base::Result<void, EsError> expire_leases(EsEngine& engine, uint64_t now) {
  std::vector<std::pair<std::string, std::string>> due;
  for (const auto& [belt_id, belt] : engine.folded().belts) {
    for (const auto& [lease_id, lease] : belt.leases) {
      if (lease.state == LeaseState::Active && lease.expires_at_ms <= now) due.emplace_back(belt_id, lease_id);
    }
  }
  std::sort(due.begin(), due.end());
  for (auto& [belt_id, lease_id] : due) {
    Release r{belt_id, lease_id, "lease-expiry", one_step(TraceActor::EngineTimer, "lease.expire", belt_id, now)};
    VUMO_TRY(append_es_record(engine, r));
    es_steps::drop_stage_holds(engine, belt_id, lease_id);
  }
  return {};
}

base::Result<void, EsError> step_millisecond(EsEngine& engine, uint64_t now) {
  engine.advance_clock_to(now);
  VUMO_TRY(es_steps::settle_invocation_evidence(engine, now));
  if (auto loop = advance_topology_loop(engine, now); !loop.ok()) return std::move(loop).take_error();
  VUMO_TRY(es_steps::run_loader_stage(engine, now));
  VUMO_TRY(es_steps::run_mover_stage(engine, now));
  VUMO_TRY(es_steps::run_drain_stage(engine, now));
  return expire_leases(engine, now);
}

}  // namespace

base::Result<void, EsError> es_engine_advance(EsEngine& engine, uint64_t n) {
  auto held = engine.borrow_mut();
  if (n == 0) return {};
  const uint64_t start = engine.clock_ms();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t target = n > max - start ? max : start + n;
  for (uint64_t now = start; now != target;) {
    ++now;
    VUMO_TRY(step_millisecond(engine, now));
  }
  engine.advance_clock_to(target);
  return {};
}

base::Result<LoopEmission, EsError> emit_loop_tick(EsEngine& engine, const LoopTick& t) {
  const uint64_t interval = std::max<uint64_t>(t.interval_ms, 1);
  if (!t.ignore_pause && engine.registries.paused_loops.count(t.loop_id) != 0) return LoopEmission{false};
  const bool due = t.manual || (!engine.manual_fire_only && t.now % interval == 0);
  if (!due) return LoopEmission{false};
  if (es_steps::occupied_entries(es_steps::find_belt(engine.folded(), t.belt_id)) >= t.capacity)
    return LoopEmission{false};
  const auto& loops = engine.folded().loops;
  auto it = loops.find(t.loop_id);
  const LoopState* loop = it == loops.end() ? nullptr : &it->second;
  VUMO_TRY(append_es_record(engine, tick_record(engine, t, loop, interval)));
  return LoopEmission{true};
}

base::Result<LoopEmission, EsError> advance_topology_loop(EsEngine& engine, uint64_t now) {
  const WorkflowTopology& topology = engine.topology();
  LoopTick t;
  t.now = now;
  t.loop_id = topology.loop.node_id;
  t.belt_id = topology.belt.node_id;
  t.interval_ms = topology.loop.interval_ms;
  t.capacity = topology.belt.capacity;
  t.payload = topology.loop.payload;
  return emit_loop_tick(engine, t);
}

}  // namespace vumo::core::es
