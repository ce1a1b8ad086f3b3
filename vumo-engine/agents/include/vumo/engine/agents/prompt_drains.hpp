#pragma once
// The drains of the prompt channels, once a frame on the main thread:
// drain_api_prompts answers the HTTP API's posted prompts through
// route_prompt, drain_inbound_prompts routes the wire runtime's and the
// scripts' prompts, drain_state_queries answers how far a prompt has come.
//
// Each takes everything waiting in its channel at once, handles it in arrival
// order and answers every request exactly once; the REJECT/ROUTE/BUDGET lines
// of a frame go to every client after all its requests are answered.

#include <string_view>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/principals/cap.hpp"

namespace vumo::engine::agents {

// The admin key's identity written as the User actor's peer of API prompts.
// (The engine's start-up keeps it as ApiIdentity; the drains read it here.)
struct ApiActorIdentity {
  std::string text;
};

// Inbound prompts from these words route in open mode whatever their flag.
bool open_origin_word(std::string_view from);

// The state of a prompt: held (thinking or pending), else the durable
// mailbox row, else the capability mailbox.
runtime::wires::PromptState prompt_state_of(std::string_view prompt_id, const HeldPrompts& held,
                                            const AgentProgress& progress, const store::StoreHandle* store,
                                            const runtime::principals::CapRegistry* caps, uint64_t now_ms,
                                            const LogFn& log);

// A client's Prompt command: strict along the Comms wires, except from
// "loader", whose text goes out unframed and without a sender check.
void route_client_prompt(ecs::World& w, const PeerId& peer, const net::cmd::Prompt& cmd, const board::CommsPairs& comms,
                         std::vector<std::string>& lines);

void drain_api_prompts(ecs::World& w);
void drain_inbound_prompts(ecs::World& w);
void drain_state_queries(ecs::World& w);

}  // namespace vumo::engine::agents
