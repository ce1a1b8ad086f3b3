#pragma once
// secret set | get | list: a vault node's encrypted secrets over the engine's
// secret routes. Values travel as bytes and are never echoed.
//
// Exit codes: 1 usage and every failure, 2 a secret that does not exist.

#include <string>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

int run_secret_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
