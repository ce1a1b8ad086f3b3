#pragma once
// What a script node may touch, read from the wires drawn to and from it;
// the wire is the authority, a script node holds no permissions of its own.
//
//   ScriptGrants g = script_wire_grants(snapshot.board, "s1");   // once per run start
//   auto scripts = script_prompt_targets(snapshot.board, "a1");  // (id, name) an agent may run
//
// Promises: pure, never fail; every list is sorted byte-wise without
// duplicates; a wire whose far end is no node grants nothing.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::engine::scripts {

// The Loop ids that wires drawn from the node lead to.
std::vector<std::string> wired_loop_ids(const core::GridSnapshot& board, std::string_view node_id);

// The script's seven grant lists (names of tables, agents and vaults; ids of
// labs and loops).
runtime::scripts::ScriptGrants script_wire_grants(const core::GridSnapshot& board, std::string_view script_id);

// (id, name) of the Script nodes the agent reaches over Comms wires of its
// own; empty when the id is no Agent node.
std::vector<std::pair<std::string, std::string>> script_prompt_targets(const core::GridSnapshot& board,
                                                                       std::string_view agent_id);

}  // namespace vumo::engine::scripts
