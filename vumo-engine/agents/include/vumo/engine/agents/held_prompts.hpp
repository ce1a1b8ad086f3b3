#pragma once
// Held prompts: a prompt routed to a terminal agent is offered again until a
// proof of delivery releases it — to its host every ten seconds, at once to
// each client link that connects, and to a new host when the agent starts on
// a client — and dropped once its target has made no progress for ten
// minutes.
//
// The *_at functions take the time, so the boundaries are exact in tests;
// the systems call them with the wall clock.

#include <cstdint>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"

namespace vumo::engine::agents {

inline constexpr uint64_t kHeldDropAfterMs = 600'000;
inline constexpr uint64_t kHeldResendAfterMs = 9'999;  // re-sent once more than this has passed

// Drops every prompt held longer than kHeldDropAfterMs whose target made no
// progress in that time ("prompt.dropped" and a DROP line each).
void sweep_held_ttl_at(board::Chain* chain, CorrLineage& lineage, HeldPrompts& held, const AgentProgress& progress,
                       uint64_t now_ms, const LogFn& log);

// Marks the links not yet offered the held prompts and re-sends: every prompt
// when such a link exists (except one routed this very millisecond), else
// those last sent more than kHeldResendAfterMs ago.
void maintain_held_prompts_at(HeldPrompts& held, const HostRegistry& hosts, ClientLinks& links, uint64_t now_ms,
                              const LogFn& log);

// Re-sends the agent's held prompts to `peer`, its new host; one line per
// successful send goes to `lines`.
void redeliver_held_prompts(HeldPrompts& held, const std::string& agent_id, const PeerId& peer, ClientLinks& links,
                            std::vector<std::string>& lines, const LogFn& log);

// Systems (Update).
// The held prompts' number and bytes per agent, counted afresh into `load`.
void count_held_prompts(const HeldPrompts& held, runtime::wires::HeldLoad& load);

void sweep_held_ttl(ecs::World& w);
void held_prompt_maintenance(ecs::World& w);

}  // namespace vumo::engine::agents
