#pragma once
// start, stop and loop fire over the engine's HTTP API (both modes); update,
// remove and the local list over the desktop client's engine.sock, the list
// falling back to the data directory's snapshot.toml. Every failure exits 1,
// except a usage error of list (it takes no flags), which exits 2.

#include <string>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

int run_start_stop_command(Cli& cli, const std::vector<std::string>& words, bool start);
int run_loop_command(Cli& cli, const std::vector<std::string>& words);
int run_update_command(Cli& cli, const std::vector<std::string>& words);
int run_remove_command(Cli& cli, const std::vector<std::string>& words);
int run_list_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
