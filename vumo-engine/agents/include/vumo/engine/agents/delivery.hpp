#pragma once
// Proof that a held prompt reached its terminal agent, and giving it up when
// no proof comes.
//
//   receive_injection_acks      the hosting client wrote it into the terminal  -> "prompt.injected"
//   release_delivered_prompts   it showed up in the agent's own stream, by its
//                               envelope id or its exact text, or the agent
//                               consumed its mailbox copy                      -> "prompt.delivered"
//   delivery_timeout_watch      nothing within the delivery time-out           -> "prompt.delivery_failed"
//                                                                                 / "prompt.delivery_pending"
//
// Promises:
//   - the first proof releases the prompt; later proofs find nothing and
//     change nothing beyond their log line;
//   - an InjectionAck counts only from the link that hosts the prompt's
//     target; any other link's ack is logged at WARN and changes nothing;
//   - an envelope id seen on another agent's stream leaves the prompt held;
//   - time during which the target is Active, and a target that streamed
//     since the prompt was routed, never expire a prompt here.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/common/engine_settings.hpp"

namespace vumo::engine::agents {

// (prompt id, agent id): this agent has shown this prompt. Emptied by
// release_delivered_prompts every run.
struct DetectedDeliveries {
  std::vector<std::pair<std::string, std::string>> pairs;
};

// (agent id, text): every string of a user event of the agent's stream.
// Emptied by release_delivered_prompts every run.
struct ObservedUserTexts {
  std::vector<std::pair<std::string, std::string>> pairs;
};

// Correlation ids of prompts that reached their agent.
struct DeliveredCorrelations {
  std::set<std::string> corrs;
};

// The Active agents as the time-out watch last took them and the world tick
// it took them at: taken again only once an id or a status changed since, so
// while prompts are held a quiet board is not walked each frame.
struct ActiveAgents {
  std::set<std::string> ids;
  ecs::Tick tick = 0;
  uint64_t taken = 0;  // over the engine's life
};

// Inserts the three resources above when missing.
void init_delivery_resources(ecs::World& w);

// ---- stream recognition ----

// "type" == "user", else "/message/role" == "user", else "role" == "user".
bool is_user_event(const nlohmann::json& event);
// Every JSON string inside `value`, objects walked in key order.
void collect_string_leaves(const nlohmann::json& value, std::vector<std::string>& out);
// The ids of the AgentPrompt envelopes inside every string of `value`, each once.
void collect_envelope_ids(const nlohmann::json& value, std::vector<std::string>& out);
// Which held prompts for `agent_id` the user texts show: each text matches at
// most one prompt and each prompt at most once, oldest first, by content as
// the hosting client pastes it (core::terminal_text with its line breaks
// kept: no controls, CR LF and CR as LF) and trimmed, the texts alike; a
// framed prompt's content is its whole envelope, id and all. Nothing is removed.
std::vector<std::string> match_observed_texts(const HeldPrompts& held, std::string_view agent_id,
                                              const std::vector<std::string>& texts);

struct TakeNotFound {};
struct TakeOtherAgent {
  std::string to_agent_id;
};
using TakeResult = std::variant<TakeNotFound, TakeOtherAgent, HeldPrompt>;
// Removes and returns the held prompt of that id when it is addressed to `agent_id`.
TakeResult take_delivered_prompt(HeldPrompts& held, std::string_view prompt_id, std::string_view agent_id);

// Advances each prompt's waited time (not while its target is in `active`)
// and removes those past the time-out whose target showed no progress since
// routing, in list order.
std::vector<HeldPrompt> take_expired_deliveries(HeldPrompts& held, uint64_t now_ms, uint64_t timeout_ms,
                                                const std::set<std::string>& active, const AgentProgress& progress);

// The time-out is the settings' JAXO_DELIVERY_TIMEOUT_MS
// (EngineSettings::delivery_timeout_ms, read at start; positive_int_or and
// clamp_delivery_timeout give its rule).

// ---- systems ----

void receive_injection_acks(ecs::World& w);
void release_delivered_prompts(ecs::World& w);
void delivery_timeout_watch(ecs::World& w);
// The time-out watch at a given time and time-out (the system reads the clock
// and the process-wide time-out).
void delivery_timeout_watch_at(ecs::World& w, uint64_t now_ms, uint64_t timeout_ms);

// Routes the script replies of InvokeReplies as envelopes from their script,
// with the engine's origin; the command application runs it first each frame.
void route_invoke_replies(ecs::World& w, std::vector<std::string>& lines);

}  // namespace vumo::engine::agents
