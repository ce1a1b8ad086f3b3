#pragma once
// whoami, connections, token, and the remote form of list.

#include <string>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

struct WireView {
  std::string id, name, node_kind, wire_kind, direction;
};
// The meaning of one wire for the agent at this end.
std::string wire_meaning(const WireView& view);

int run_whoami_command(Cli& cli, const std::vector<std::string>& words);
int run_connections_command(Cli& cli, const std::vector<std::string>& words);
int run_token_command(Cli& cli, const std::vector<std::string>& words);
// GET /api/v1/agents on a resolved (remote or agent-session) target.
int run_remote_list(Cli& cli, const std::string& url, const std::string& bearer);

}  // namespace vumo::cli
