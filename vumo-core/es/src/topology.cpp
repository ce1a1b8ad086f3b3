#include <string_view>

#include <fmt/format.h>

#include "vumo/core/es/topology.hpp"

namespace vumo::core::es {

namespace {

constexpr std::string_view kTerminus =
    "a workflow terminates in exactly one of: artifact (drain) or chest (mover) — or is a consumer-less "
    "Loop->Belt partial factory";

bool within(uint64_t ttl_ms, const BeltSpec& belt) {
  return ttl_ms >= belt.min_lease_ttl_ms && ttl_ms <= belt.max_lease_ttl_ms;
}

// The chest workflow's own rules; the chest is present and there is no drain.
std::optional<std::string_view> chest_rule_broken(const WorkflowTopology& t) {
  if (!t.mover) return kTerminus;
  if (t.chest->node_id.empty() || t.mover->node_id.empty()) return "empty chest/mover id";
  if (t.chest->capacity == 0) return "chest capacity min 1 (CH2)";
  if (!std::holds_alternative<std::monostate>(t.mover->body)) return "the terminal mover must be bodiless (CH7.2)";
  if (!t.right_belt) return "a chest topology requires belt B for the mover to pull from";
  if (!within(t.mover->lease_ttl_ms, *t.right_belt)) return "mover lease_ttl_ms outside belt B's configured bounds";
  return std::nullopt;
}

// The loader's rules; both the loader and belt B are present.
std::optional<std::string_view> loader_rule_broken(const WorkflowTopology& t) {
  const MoverSpec& loader = *t.loader;
  const BeltSpec& right = *t.right_belt;
  if (loader.node_id.empty() || right.node_id.empty()) return "empty loader/right-belt id";
  if (right.capacity == 0) return "right belt capacity min 1 (B3)";
  if (right.node_id == t.belt.node_id) return "loader left and right attaches must be distinct belts";
  if (loader.max_attempts == 0) return "max_attempts min 1 (L5)";
  if (const auto* agent = std::get_if<AgentBody>(&loader.body)) {
    if (agent->heartbeat_interval_ms == 0) return "heartbeat_interval_ms min 1 (L11)";
    if (agent->dead_after_ms < agent->heartbeat_interval_ms)
      return "dead_after_ms must not be shorter than one heartbeat (L11)";
  }
  if (!within(loader.lease_ttl_ms, t.belt)) return "loader lease_ttl_ms outside the left belt's configured bounds";
  return std::nullopt;
}

// The reason of the first rule broken, in the rules' fixed order.
std::optional<std::string_view> rule_broken(const WorkflowTopology& t) {
  if (t.workflow_id.empty()) return "empty workflow_id";
  if (t.loop.node_id.empty() || t.belt.node_id.empty()) return "empty node id";
  if (t.drain && t.drain->node_id.empty()) return "empty node id";
  if (t.drain && (t.chest || t.mover)) return kTerminus;
  if (!t.drain && t.chest) {
    if (auto broken = chest_rule_broken(t)) return broken;
  }
  if (!t.drain && !t.chest && (t.mover || t.loader || t.right_belt)) return kTerminus;
  if (t.loop.interval_ms == 0) return "loop interval_ms must be > 0";
  if (std::holds_alternative<CatchupAll>(t.loop.catchup))
    return "Catchup::All is not implemented in phase 1 — refusing rather than silently behaving as Skip "
           "(max_backfill would be ignored)";
  if (t.belt.capacity == 0) return "belt capacity min 1 (B3)";
  if (t.drain && t.drain_pump_ms == 0) return "drain_pump_ms must be > 0";
  if (t.loader.has_value() != t.right_belt.has_value()) return "a Loader requires exactly one right-attach belt";
  if (t.loader) return loader_rule_broken(t);
  return std::nullopt;
}

}  // namespace

WorkflowTopology world_topology() {
  WorkflowTopology t;
  t.workflow_id = "__world__";
  // An interval no engine clock reaches, so the world's own loop never emits.
  t.loop = LoopSpec{"__world__", "", CatchupSkip{}, 0x3FFFFFFFFFFFFFFFULL};
  t.belt = BeltSpec{"__world__", 30000, 1000, 300000, 8};
  t.drain_pump_ms = 1;
  return t;
}

base::Result<void, EsError> validate_topology(const WorkflowTopology& topology) {
  if (auto broken = rule_broken(topology)) return EsError::invalid_arg(fmt::format("invalid topology: {}", *broken));
  return {};
}

}  // namespace vumo::core::es
