#pragma once
// The capability report drain: once a frame, everything the agents reported
// through their JSON-RPC endpoint is applied to the board.
//
//   drain_cap_agents(world);   // CapRegistry queues -> AgentStatus, AgentTranscript,
//                              // AgentStreamingReply, AgentUsage, store rows, chain, LogLines
//
// Per agent with a registry entry, in this order: mailbox consumes (each
// releases its held prompt through DetectedDeliveries), emits, usage (and the
// autocompact check), compaction results, stream intake, conversation items,
// the live reply, the reported status, and the turn edges of the stream.
//
// Promises:
//   - the engine keeps AgentStatus from the agent's own reports and stream;
//     an Idle report while a turn is open or the agent is Waiting is held
//     back and logged once per distinct episode;
//   - agent-supplied text reaches log lines with its control characters
//     escaped, so an agent cannot forge lines or send terminal escapes;
//   - the transcript keeps the newest kTranscriptTurns turns;
//   - a frame visits only the agents the registry marked as reported and
//     those with a drained stream, unless the board's agents changed since
//     the drain last ran: a quiet frame visits none.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/agents/autocompact.hpp"
#include "vumo/engine/agents/stream_intake.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::drains {

inline constexpr size_t kTranscriptTurns = 50;

// A held-back status report, kept so that its repeats are not logged again.
struct StompEpisode {
  std::string from;
  std::string to;
  std::string cap_report;
  bool turn_open = false;
  bool operator==(const StompEpisode&) const = default;
};

// What drain_cap_agents keeps over the engine's life.
struct CapDrainState {
  std::map<std::string, agents::AgentStreamState> streams;
  agents::AutocompactState compact;
  std::map<std::string, StompEpisode> episodes;
  uint64_t agents_visited = 0;  // over the engine's life
};

// Empty, "idle", "ready", "done" -> Idle; "error", "failed", "dead" -> Dead;
// anything else Active (trimmed, ASCII capitals folded).
protocol::AgentStatus status_for_reported_state(std::string_view state);
std::string_view status_name(protocol::AgentStatus s);

void drain_cap_agents(ecs::World& w);

// Adds the systems of agent reports, delivery proof and agent views to `table`.
void provide_agent_report_systems(SystemTable& table);

}  // namespace vumo::engine::drains
