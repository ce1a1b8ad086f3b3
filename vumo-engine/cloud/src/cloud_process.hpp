#pragma once
// Child processes of the cloud body spawners: argument vectors only (no
// shell), an explicit environment, standard input from /dev/null.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::engine::cloud {

struct CapturedRun {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0; }
};

// Runs `program` (looked up on PATH) to its end, reading both outputs to the
// end. An error when the program could not be started, or when it has not
// ended within `timeout` (it is then killed and reaped): a hung docker
// daemon must not hold the bodies' worker, and with it the engine's
// shutdown, for ever.
base::Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env,
                                       std::chrono::milliseconds timeout = std::chrono::minutes(5));

struct StartedChild {
  pid_t pid = -1;
  base::UniqueFd stderr_pipe;
};
// Starts `program` with standard output to /dev/null and standard error on a
// pipe whose read end is returned.
base::Result<StartedChild> start_child(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env);

}  // namespace vumo::engine::cloud
