#pragma once
// The debug rendering of a command in log lines, e.g.
//   MoveNode { id: "node-a", gx: 3, gy: -2 }
// driven by the same field lists as the command's codecs. Secret values
// (webhook secrets, fetch header values) are rendered as "***" so that log
// lines, client broadcasts and recorded reasons never carry them.
#include <string>

#include "vumo/net/cmd.hpp"

namespace vumo::engine::commands {

std::string render_cmd(const net::Cmd& cmd);

// The command with its secret values replaced by "***" (for the chain).
net::Cmd mask_cmd_secrets(net::Cmd cmd);
// Whether the command may hold a secret value: only one that does is worth
// copying to mask.
bool cmd_holds_secrets(const net::Cmd& cmd);

}  // namespace vumo::engine::commands
