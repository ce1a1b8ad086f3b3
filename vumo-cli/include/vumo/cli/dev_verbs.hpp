#pragma once
// Local developer verbs: dev (build and run engine and desktop client),
// restart (rebuild and ask the desktop client to restart), screenshot (the
// desktop client's window to a PNG, with xdotool and ImageMagick's import)
// and webhook test (one hand-made request to the engine's webhook route).
//
// The workspace is the nearest folder above the program's own holding
// CMakeLists.txt and CMakePresets.json, else the current folder; its programs
// are build/default/bin/vumo-engine and vumo-gui.

#include <filesystem>
#include <string>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

std::filesystem::path workspace_root();

int run_dev_command(Cli& cli, const std::vector<std::string>& words);
int run_restart_command(Cli& cli, const std::vector<std::string>& words);
int run_screenshot_command(Cli& cli, const std::vector<std::string>& words);
int run_webhook_command(Cli& cli, const std::vector<std::string>& words);

// "Not Found" for 404; empty for a status without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace vumo::cli
