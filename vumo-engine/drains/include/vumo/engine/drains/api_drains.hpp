#pragma once
// The drains of the HTTP API's request and notice channels and of the wire
// runtime's queues, once a frame on the main thread, and the sync of the
// wire runtime's components with the board.
//
//   provide_api_drain_systems(table);   // adds every system below by its plan name
//
// Every drain does nothing while its channel or a resource it needs is
// absent (what waits stays queued), takes everything waiting at once,
// handles it in arrival order and answers each request exactly once (a reply
// whose asker has gone is dropped; the work stands). The answers wait for the
// frame's commit (commands/frame_commit.hpp): a change is acknowledged only
// once its chain events are on disk, and answered 503 when that commit
// fails. Lines meant for the operators are logged as "[engine] ..." and sent
// to every client after the run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/core/templates.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::drains {

// ---- settings and rules the drains share ----

// JAXO_MAX_AGENTS: trimmed, an optional leading "+", decimal; unset,
// unreadable or 0 give 64.
uint64_t swarm_capacity_of(std::optional<std::string_view> value);
uint64_t swarm_capacity();
// The budget of a cloud agent placed without one: JAXO_AGENT_BUDGET_TOKENS,
// else (only when that is unset) VUMO_AGENT_BUDGET_TOKENS; anything that is
// not a trimmed, optionally "+"-led decimal that fits 64 bits gives 0.
uint64_t agent_budget_of(std::optional<std::string_view> value);
uint64_t default_agent_budget();

// Whether wiring `from` to `to` is an access capability (made with grant,
// never with wire). Ends without a kind never are.
bool is_access_pair(std::optional<core::NodeKind> from, std::optional<core::NodeKind> to);

// The first `max_chars` characters of `text`, never splitting one.
std::string first_chars(std::string_view text, size_t max_chars);

// The runtime trigger for a configuration: a timer's or fetch's countdown
// carries over from a previous trigger of the same variant and interval, a
// webhook's state from a previous webhook; re-enabling restarts the
// countdown from `now`.
runtime::wires::Trigger build_runtime_trigger(const protocol::TriggerConfig& config, bool enabled,
                                              protocol::Direction orientation, const runtime::wires::Trigger* previous,
                                              runtime::wires::MonoInstant now);

// The (next fire ms, interval ms) a trigger shows clients; (0, 0) for
// anything but an enabled timer with an interval.
std::pair<uint64_t, uint64_t> trigger_fire_stamp(const runtime::wires::Trigger& trigger, uint64_t now_ms,
                                                 runtime::wires::MonoInstant now);
// Whether a stored stamp is rewritten: another interval, or a next fire
// time 65 ms or more away (smaller drifts are frame jitter, not worth
// replicating).
bool fire_stamp_moved(const protocol::TriggerFire& stored, uint64_t next, uint64_t interval);

// ---- systems (Update) ----

void drain_api_wires(ecs::World& w);
void drain_place_requests(ecs::World& w);
void drain_agent_control_requests(ecs::World& w);
void drain_breakglass(ecs::World& w);

void drain_data_writes(ecs::World& w);
void drain_data_denials(ecs::World& w);
void drain_secret_audits(ecs::World& w);

void drain_engine_queue(ecs::World& w);
void drain_event_sink(ecs::World& w);
void drain_email_sends(ecs::World& w);
void drain_endpoint_serves(ecs::World& w);

void sync_runtime_agent_markers(ecs::World& w);
void sync_runtime_triggers(ecs::World& w);
void sync_runtime_prompt_loaders(ecs::World& w);
void sync_runtime_scripts(ecs::World& w);
void sync_runtime_wires(ecs::World& w);
void stamp_trigger_fire(ecs::World& w);

void provide_api_drain_systems(SystemTable& table);

}  // namespace vumo::engine::drains
