#pragma once
// How an agent node is run: its runtime (terminal or cloud), model and
// harness. Commands and the chain replay share these bodies; each names its
// agent by id, else by the first agent with that name, and answers the
// agent's id and the former value, or "unknown or non-agent target" with
// nothing changed.
#include <string>
#include <utility>

#include "vumo/base/result.hpp"
#include "vumo/engine/commands/cmd_board.hpp"

namespace vumo::engine::commands {

inline constexpr const char* kNotAnAgentTarget = "unknown or non-agent target";

base::Result<std::pair<std::string, protocol::AgentKind>> set_agent_runtime(const BoardCtx& b,
                                                                            const std::string& target,
                                                                            protocol::AgentKind kind);
base::Result<std::pair<std::string, std::string>> set_agent_model(const BoardCtx& b, const std::string& target,
                                                                  const std::string& model);
base::Result<std::pair<std::string, std::string>> set_agent_harness(const BoardCtx& b, const std::string& target,
                                                                    const std::string& harness);

// "Tui" or "Cloud", as commands and the chain write a kind.
std::string_view agent_kind_word(protocol::AgentKind kind);

}  // namespace vumo::engine::commands
