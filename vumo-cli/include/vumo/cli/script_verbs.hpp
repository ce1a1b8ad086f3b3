#pragma once
// run (an agent runs a script as a tool, over engine.sock), run-script (run a
// Script node and wait for its result) and set-module (upload a compiled
// WebAssembly module), over the engine's script routes when a target
// resolves and over engine.sock otherwise.
//
// Exit codes: 0 done, 1 usage and failures, 2 a run that finished with ok
// false.

#include <string>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

int run_run_command(Cli& cli, const std::vector<std::string>& words);
int run_run_script_command(Cli& cli, const std::vector<std::string>& words);
int run_set_module_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
