#pragma once
// What clients see of agents and graph nodes besides the board itself:
//
//   relay_pty_streams            a hosted agent's terminal output to every other client (spectating)
//   sync_injected_context        each agent's InjectedContext equal to the context documents wired to it
//   poll_computed_portal_counts  each Graph node's RecordCount from its store table, every 2 s
//   hydrate_agent_usage          spend badges from the durable usage table, once after start-up
//   hydrate_agent_transcripts    transcripts from the durable conversation, once after start-up
//
// Promises:
//   - terminal output is relayed only from the agent's host and never echoed
//     back to it;
//   - components are written only on a real change, so replication follows
//     actual changes;
//   - store failures are logged and leave the components as they were.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vumo/ecs/world.hpp"

namespace vumo::engine::agents {

inline constexpr uint64_t kHydratedTranscriptTurns = 50;
inline constexpr std::chrono::seconds kPortalCountPeriod{2};

// The views' memory over the engine's life.
struct AgentViewState {
  std::set<std::string> spectated;                                        // agents whose relay was announced
  std::optional<std::vector<std::pair<std::string, std::string>>> wires;  // WireLinks at the last context sync
  std::optional<std::chrono::steady_clock::time_point> last_count_poll;
  bool usage_hydrated = false;
  bool transcripts_hydrated = false;
};

void relay_pty_streams(ecs::World& w);
void sync_injected_context(ecs::World& w);
void poll_computed_portal_counts(ecs::World& w);
// One poll, without the 2-second gate.
void poll_computed_portal_counts_now(ecs::World& w);
void hydrate_agent_usage(ecs::World& w);
void hydrate_agent_transcripts(ecs::World& w);

}  // namespace vumo::engine::agents
