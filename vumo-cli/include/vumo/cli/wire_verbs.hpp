#pragma once
// wire, unwire, grant, revoke (also spelled ungrant): POSTs to the engine's
// board routes. Every failure, usage errors included, exits 1.

#include <string>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

int run_wire_command(Cli& cli, const std::vector<std::string>& words, bool unwire);
int run_grant_command(Cli& cli, const std::vector<std::string>& words, bool revoke);

}  // namespace vumo::cli
