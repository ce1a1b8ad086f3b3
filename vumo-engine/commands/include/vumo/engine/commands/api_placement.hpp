#pragma once
// Nodes placed through the HTTP API, in the chain. The placement drain
// records each as "graph.node.placed" (class Control, verdict "applied")
// with its ApiPlacementFacts under "resolved" and no "cmd" (a client's
// placement carries its command instead); the chain replay places the node
// again from those facts, with the same id and cell.
//
//   append_for_commit(w, chain, commit, api_placement_event(actor, facts));
//   ...
//   if (is_api_placement(event)) return replay_api_placement(board, event);

#include <string>

#include "vumo/base/result.hpp"
#include "vumo/core/chain_event.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/net/facts.hpp"

namespace vumo::engine::commands {

core::EventInput api_placement_event(core::Actor actor, const net::ApiPlacementFacts& facts);

bool is_api_placement(const core::Event& e);

// Places the recorded node; the description is "place {kind} {id} (api)".
// An agent also gets its recorded `spawned_by` entry ("root" without one).
base::Result<std::string> replay_api_placement(const BoardCtx& b, const core::Event& e);

}  // namespace vumo::engine::commands
