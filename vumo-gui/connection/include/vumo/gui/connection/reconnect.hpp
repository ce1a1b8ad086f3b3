#pragma once
// Reconnect and back-off. A dial whose link never came up is retried on the
// connect worker with a growing delay (cold retries, attempt 2 to 8); when
// they are used up the whole swarm is re-dialled through ConnectRequest (an
// escalation), at most three times; then the client says it gave up (the
// reconnect-failed banner) and keeps trying every kSteadyRetry until the
// link is back, the operator switches away or presses Retry. A link that
// drops after it was up is re-dialled at once, as it was dialled (an
// environment target stays one: it is never probed or started), and every
// failure of that redial is retried the same way. A protocol mismatch tears
// the link down for good.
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
// The slow retry after the escalations: the board is back within this long
// of its engine's return.
inline constexpr std::chrono::seconds kSteadyRetry{5};

// min(50 ms x 2^min(a-1, 20), 2000 ms); a of 0 counts as 1.
std::chrono::milliseconds reconnect_delay(uint32_t attempts);

// World resource: which dial the pending retry belongs to, the link whose
// drop was already handled, and what a redial asks for.
struct RedialWatch {
  uint64_t generation = 0;  // SwarmSwitch generation of the scheduled retry
  std::optional<ecs::Entity> handled_link;
  std::optional<common::ConnectTarget> target;                   // the connected link's target, as it was asked for
  std::optional<common::ConnectTarget> offered;                  // the redial left in ConnectRequest
  std::optional<std::chrono::steady_clock::time_point> lost_at;  // when the link went; none while it is up
};

// A dial of `swarm` failed before its link came up: schedules the next cold
// retry, escalates (the registry's target replaces a pending request) or
// gives up.
void note_cold_failure(ecs::World& world, const std::string& swarm);

// Update: a connected link that dropped is re-dialled through ConnectRequest
// (a request already pending is left alone).
void reconnect_on_disconnect(ecs::World& world);

// Update: a cold or steady retry that fell due is started.
void drive_reconnect_backoff(ecs::World& world);

// The operator's Retry: the retry waiting is made now. False when none waits.
bool retry_reconnect_now(ecs::World& world);

// Update: a protocol mismatch noted by the error handler tears the link down
// and stops every retry of that swarm.
void handle_protocol_mismatch(ecs::World& world);

// Tears the link and the replicated board down; how many replicated
// entities went.
size_t tear_down_link(ecs::World& world);

// One operator-facing event of component `component`.
void connection_event(ecs::World& world, const char* level, const char* component, const std::string& text);

}  // namespace vumo::gui::connection
