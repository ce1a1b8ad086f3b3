#pragma once
// The wire runtime's systems and the operations they share: putting a
// payload on every wire that leaves a node, moving wire buffers into their
// targets, firing timers and manual fires, keeping prompt loaders facing
// their agents, and dispatching inbound webhooks.
//
//   auto [matched, delivered] = emit_payload_to_wires(world, node, body, wall_ms(), corr);
//   // ...later in the same frame wire_drain_system moves it to the target
//
// Promises:
//   - every system takes the world on the ECS thread and never waits;
//   - a missing EventSink, InboundChannel, HttpFetchRegistry or WebhookInbox
//     only skips the work that needs it; EngineEventQueue, ObservabilityState,
//     ManualFireQueue and TriggerFired are created when absent;
//   - structural changes (a new Buffer, a pulse) are queued as commands and
//     take effect after the calling system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::runtime::wires {

// The node's NodeName, else "#" and the low 16 bits of its entity index in
// lower-case hex ("#a2b3").
std::string node_label(const protocol::NodeName* name, ecs::Entity e);
std::string node_label(const ecs::World& w, ecs::Entity e);
// The node's NodeId, or nothing for an entity without one.
std::optional<std::string> node_id_of(const ecs::World& w, ecs::Entity e);

// The first 8 bytes of the body's SHA-256 as 16 lower-case hex digits.
std::string payload_digest(std::string_view body);

// VUMO_DIRECT_INBOX, read at every call: off only for "0" or "false" (any
// ASCII case); unset, any other value or non-UTF-8 keeps it on.
bool direct_inbox_enabled();

// The text itself up to 60 characters, else its first 60 and "…".
std::string payload_preview(std::string_view text);

// Wall-clock ms since the Unix epoch; 0 before it.
int64_t wall_now_ms();

// The outcome of one fan-out: the source has outgoing wires (`matched`) and
// at least one accepted the payload (`delivered`). Matched but not delivered
// is "blocked".
// `held_full` lists the wires into agents that refused it at their
// held-prompt bound: the agent's id and the reason.
struct HeldRefusal {
  std::string agent_id;
  std::string reason;
};
struct FanOut {
  bool matched = false;
  bool delivered = false;
  std::vector<HeldRefusal> held_full;
  bool blocked() const { return matched && !delivered; }
};

// Offers a copy of the payload to every wire whose `from` is `source`; a wire
// without Buffer gets one of capacity 16. `origin` marks outside text
// ("webhook", "fetch"). With `held`, a wire into an agent takes the payload
// only while the agent's held prompts, with what waits on that wire, stay
// within their bound, and the payload it takes is marked admitted.
FanOut emit_payload_to_wires(ecs::World& w, ecs::Entity source, std::string_view body, int64_t ts_ms,
                             const std::string& corr, std::optional<std::string> origin = std::nullopt,
                             const HeldLoad* held = nullptr);

// The webhook's record on the wires: compact JSON with sorted keys.
std::string manual_webhook_payload(std::string_view path, int64_t ts_ms);

// Keeps the stamps less than 350 ms older than `now_ms` (future ones stay).
void prune_pulses(WirePulses& pulses, int64_t now_ms);

// ---- systems (Update, every frame) ----
void wire_drain_system(ecs::World& w);
void trigger_source_system(ecs::World& w);
void manual_fire_system(ecs::World& w);
void prompt_loader_resolve_system(ecs::World& w);
void prompt_loader_system(ecs::World& w);
void prune_wire_pulses_system(ecs::World& w);

}  // namespace vumo::runtime::wires
