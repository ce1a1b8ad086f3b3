#pragma once
// The fixed text every started agent receives after its own system prompt:
// that it lives in a swarm, whom it may message, and how to use the jaxo
// command for messages, graph memory, secrets and new sub-agents. All agent
// runtimes get it from here so they see the same words.

#include <string>
#include <string_view>
#include <vector>

namespace vumo::engine::board {

// "<system prompt>\n\n<preamble>"; `peers` is comms_peers_of the agent.
std::string compose_swarm_preamble(std::string_view system_prompt, std::string_view agent_name,
                                   const std::vector<std::string>& peers);

}  // namespace vumo::engine::board
