#pragma once
// The operator's hosted swarms, through the control plane: swarms (and its
// alias view swarms), publish with its provision poll, freeze and destroy.
//
// Promises: a swarm id or a job id is always one percent-encoded path
// segment; destroy sends nothing unless confirmed ("--yes", "-y", or a typed
// "yes"); publish sends nothing when the file cannot be read or is not TOML.

#include <filesystem>
#include <string>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

int run_swarms_command(Cli& cli, const std::vector<std::string>& words);
int run_view_command(Cli& cli, const std::vector<std::string>& words);
int run_publish_command(Cli& cli, const std::vector<std::string>& words);
int run_freeze_command(Cli& cli, const std::vector<std::string>& words);
int run_destroy_command(Cli& cli, const std::vector<std::string>& words);

// The name a published file goes by: its last component, extensions and all;
// "swarm" when there is none or it is not valid UTF-8.
std::string template_ref(const std::filesystem::path& path);

}  // namespace vumo::cli
