#pragma once
// Programs the client starts and does not wait for (the browser's opener,
// the desktop's sound settings): found on PATH, started from an argument
// vector (no shell) with the child environment and no blocked signals, and
// reaped on a worker, so the frame never waits for them.
//
//   if (auto path = find_program("xdg-open", child_environment())) ...
//   if (auto started = start_detached({"xdg-open", url}, "gui-open-url"); !started) log(started.error());

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::common {

// The program's path as execve takes it: `program` itself when it holds a
// "/", else the first executable in the PATH of `env` (the client's PATH
// when `env` has none).
std::optional<std::string> find_program(std::string_view program, const std::vector<std::string>& env);

// Starts argv[0] (looked up on PATH) with the rest as its arguments; the
// error is the system's reason when it cannot start. `reaper` names the
// worker that collects the child's exit.
base::Result<void> start_detached(std::vector<std::string> argv, std::string reaper);

}  // namespace vumo::gui::common
