#pragma once
// Small readers and records of agent hosting: owner keys, grace holds and
// their setting, and whether an agent runs in the cloud.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"

namespace vumo::engine::agents {

// The principal id bound to the link, else "peer:" + its peer text.
std::string owner_key(const std::optional<std::string>& bound_principal, const PeerId& peer);

std::optional<std::string> host_of_agent(const AgentOwners& owners, std::string_view agent_id);

// Replaces an earlier hold of the same agent.
void hold_for_grace(HostGrace& grace, const std::string& agent_id, std::string owner, uint64_t deadline_ms);

// JAXO_HOST_GRACE_SECS read now: trimmed, decimal, an optional leading "+";
// 0 and 1 give 1; unset, empty, unreadable or too large give 120 (all but
// unset logged through `log`).
uint64_t host_grace_secs(const LogFn& log);
// The same rule over a given value (none: unset).
uint64_t host_grace_secs_of(std::optional<std::string_view> value, const LogFn& log);

// The agent's runtime text is "cloud" in any ASCII letter case.
bool is_cloud_agent(const core::GridSnapshot& board, std::string_view agent_id);

}  // namespace vumo::engine::agents
