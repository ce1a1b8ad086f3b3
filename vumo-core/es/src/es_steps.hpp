#pragma once
// Private to the ES engine: the pieces the step, the operations and the
// configured stages share.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "vumo/core/es/es_engine.hpp"

namespace vumo::core::es::es_steps {

// A record's trace: the one step of an operation or a stage.
inline Trace one_step(TraceActor actor, std::string action, std::string node_id, uint64_t ts_ms) {
  return {TraceRecord{actor, std::move(action), std::move(node_id), ts_ms}};
}

// The number of the next lease on a belt: one more than the Lease records
// ever folded for it, so an id is never given twice.
inline uint64_t next_lease_number(const Folded& folded, const std::string& belt_id) {
  auto it = folded.leases_folded.find(belt_id);
  return (it == folded.leases_folded.end() ? 0 : it->second) + 1;
}

inline const BeltState* find_belt(const Folded& folded, const std::string& belt_id) {
  auto it = folded.belts.find(belt_id);
  return it == folded.belts.end() ? nullptr : &it->second;
}

// Entries that take room on a belt: Available and Leased, not Acked.
inline uint64_t occupied_entries(const BeltState* belt) {
  if (belt == nullptr) return 0;
  return static_cast<uint64_t>(std::count_if(belt->entries.begin(), belt->entries.end(), [](const BeltEntry& e) {
    return !std::holds_alternative<EntryAcked>(e.state);
  }));
}

inline const BeltEntry* first_available(const BeltState* belt) {
  if (belt == nullptr) return nullptr;
  auto it = std::find_if(belt->entries.begin(), belt->entries.end(),
                         [](const BeltEntry& e) { return std::holds_alternative<EntryAvailable>(e.state); });
  return it == belt->entries.end() ? nullptr : &*it;
}

// The configured stages, each run at one millisecond of the step.
base::Result<void, EsError> settle_invocation_evidence(EsEngine& engine, uint64_t now);
base::Result<void, EsError> run_loader_stage(EsEngine& engine, uint64_t now);
base::Result<void, EsError> run_mover_stage(EsEngine& engine, uint64_t now);
base::Result<void, EsError> run_drain_stage(EsEngine& engine, uint64_t now);
// An expired lease is no stage's any more.
void drop_stage_holds(EsEngine& engine, const std::string& belt_id, const std::string& lease_id);
// The agent body's answer to the loader's current invocation, if it has one.
base::Result<void, EsError> settle_loader_answer(EsEngine& engine, uint64_t now, nlohmann::json answer);

}  // namespace vumo::core::es::es_steps
