#pragma once
// WorkflowTopology: the one workflow an ES engine serves (a loop feeding belt
// A, optionally a loader onto belt B and a terminus), and validate_topology,
// the test every opening starts with.
//
//   WorkflowTopology t = world_topology();
//   if (auto st = validate_topology(t); !st.ok())
//     display_es_error(st.error());  // "INVALID_ARG: invalid topology: <reason>"
//
// Promises:
//   - The rules run in a fixed order and the first broken one names the
//     error; nothing is validated later, so every limit the engine step
//     relies on (positive intervals, capacities of at least one, lease times
//     inside the belts' bounds, both inclusive) holds for an opened engine.
//   - Shapes that pass: loop and belt A alone; a drain after belt A, with or
//     without loader and belt B; loader, belt B, bodiless mover and chest.
//   - world_topology() passes.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vumo/base/result.hpp"
#include "vumo/core/es/es_error.hpp"

namespace vumo::core::es {

// What a loop does about ticks it missed. Coalesce emits one tick that counts
// the missed intervals, Skip emits one without counting, All (a backfill of
// every missed tick) is refused by validation.
struct CatchupCoalesce {
  bool operator==(const CatchupCoalesce&) const = default;
};
struct CatchupSkip {
  bool operator==(const CatchupSkip&) const = default;
};
struct CatchupAll {
  uint32_t max_backfill = 0;
  bool operator==(const CatchupAll&) const = default;
};
using Catchup = std::variant<CatchupCoalesce, CatchupSkip, CatchupAll>;

struct LoopSpec {
  std::string node_id;
  std::string payload;  // what each tick carries
  Catchup catchup = CatchupSkip{};
  uint64_t interval_ms = 0;
  bool operator==(const LoopSpec&) const = default;
};

struct BeltSpec {
  std::string node_id;
  uint64_t lease_ttl_ms = 0;      // the leases a drain takes here
  uint64_t min_lease_ttl_ms = 0;  // bounds of any mover's lease time here
  uint64_t max_lease_ttl_ms = 0;
  uint32_t capacity = 0;
  bool operator==(const BeltSpec&) const = default;
};

// A mover's body: none carries packages on unchanged.
struct ScriptBody {
  std::string name;  // registered with the engine under this name
  bool operator==(const ScriptBody&) const = default;
};
struct AgentBody {
  std::string agent_id;
  uint64_t heartbeat_interval_ms = 0;
  uint64_t dead_after_ms = 0;
  bool operator==(const AgentBody&) const = default;
};
using MoverBody = std::variant<std::monostate, ScriptBody, AgentBody>;

// The loader and the terminal mover.
struct MoverSpec {
  std::string node_id;
  MoverBody body;
  uint64_t retry_base_ms = 0;
  uint64_t retry_cap_ms = 0;
  uint32_t retry_factor = 0;
  uint64_t lease_ttl_ms = 0;  // asked of the belt it pulls from
  uint32_t max_attempts = 0;  // invocations per package before giving up
  bool operator==(const MoverSpec&) const = default;
};

struct DrainSpec {
  std::string node_id;
  bool operator==(const DrainSpec&) const = default;
};

struct ChestSpec {
  std::string node_id;
  uint32_t capacity = 0;
  bool operator==(const ChestSpec&) const = default;
};

struct WorkflowTopology {
  std::string workflow_id;
  LoopSpec loop;
  BeltSpec belt;  // belt A, the loop's and the loader's left belt
  std::optional<MoverSpec> loader;
  std::optional<BeltSpec> right_belt;  // belt B
  std::optional<DrainSpec> drain;
  std::optional<MoverSpec> mover;  // pulls from belt B into the chest
  std::optional<ChestSpec> chest;
  uint64_t drain_pump_ms = 0;
  bool operator==(const WorkflowTopology&) const = default;
};

// The topology of the board's one engine: loop and belt "__world__", a loop
// that never comes due, no optional stage. Packages move by explicit
// operations keyed by node id.
WorkflowTopology world_topology();

// Success, or InvalidArg "invalid topology: <reason>" for the first rule broken.
base::Result<void, EsError> validate_topology(const WorkflowTopology& topology);

}  // namespace vumo::core::es
