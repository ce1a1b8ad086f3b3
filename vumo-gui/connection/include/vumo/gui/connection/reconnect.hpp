#pragma once
// Reconnect and back-off. A dial whose link never came up is retried on the
// connect worker with a growing delay (cold retries, attempt 2 to 8); when
// they are used up the whole swarm is re-dialled through ConnectRequest (an
// escalation), at most three times, then the client gives up until the
// operator reopens the swarm. A link that drops after it was up is
// re-dialled at once. A protocol mismatch tears the link down for good.
//
// Times are the frame clock (ecs::Time::elapsed), so tests drive them.
// Operator-facing events go to ConnectEnv's event function (the sink) with
// component "reconnect", and to its log.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::connection {

inline constexpr uint32_t kColdRetries = 8;
inline constexpr uint32_t kMaxEscalations = 3;

// min(50 ms x 2^min(a-1, 20), 2000 ms); a of 0 counts as 1.
std::chrono::milliseconds reconnect_delay(uint32_t attempts);

// World resource: which dial the pending retry belongs to, and the link
// whose drop was already handled.
struct RedialWatch {
  uint64_t generation = 0;  // SwarmSwitch generation of the scheduled retry
  std::optional<ecs::Entity> handled_link;
};

// A dial of `swarm` failed before its link came up: schedules the next cold
// retry, escalates (the registry's target replaces a pending request) or
// gives up.
void note_cold_failure(ecs::World& world, const std::string& swarm);

// Update: a connected link that dropped is re-dialled through ConnectRequest
// (a request already pending is left alone).
void reconnect_on_disconnect(ecs::World& world);

// Update: a cold retry that fell due is started.
void drive_reconnect_backoff(ecs::World& world);

// Update: a protocol mismatch noted by the error handler tears the link down
// and stops every retry of that swarm.
void handle_protocol_mismatch(ecs::World& world);

// Tears the link and the replicated board down; how many replicated
// entities went.
size_t tear_down_link(ecs::World& world);

// One operator-facing event of component `component`.
void connection_event(ecs::World& world, const char* level, const char* component, const std::string& text);

}  // namespace vumo::gui::connection
