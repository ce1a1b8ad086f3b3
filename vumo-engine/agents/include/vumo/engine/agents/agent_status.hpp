#pragma once
// Terminal agents and their hosts: starting placed agents on a connected
// client of their owner, refusing the status the clients report, and
// noticing hosted agents that never start streaming.
//
//   autostart_placed_tui_agents   every Tui agent with an owner but no live host
//                                 starts on that owner's client with the lowest id
//   apply_agent_status_reports    client reports are logged once per agent and never applied
//   detect_started_not_streaming  hosted, Idle and silent for 15 s: one warning per spell
//
// Promises:
//   - an agent in NoAutostart, a Cloud agent and an agent whose recorded host
//     is connected are never started here;
//   - only the agent's host may report its status: a report from any other
//     link is dropped without entering the reported set.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "vumo/ecs/world.hpp"

namespace vumo::engine::agents {

inline constexpr uint64_t kNotStreamingAfterMs = 15'000;
inline constexpr std::chrono::seconds kNotStreamingPeriod{5};

// The watch's memory over the engine's life.
struct AgentStatusWatch {
  std::set<std::string> reported;                // status reports logged
  std::map<std::string, uint64_t> silent_since;  // first seen hosted, Idle and silent
  std::set<std::string> silent_reported;
  std::optional<std::chrono::steady_clock::time_point> last_check;
};

void autostart_placed_tui_agents(ecs::World& w);
void apply_agent_status_reports(ecs::World& w);
void detect_started_not_streaming(ecs::World& w);
// One pass of the watch at `now_ms`, without the 5-second gate.
void detect_started_not_streaming_at(ecs::World& w, uint64_t now_ms);

}  // namespace vumo::engine::agents
