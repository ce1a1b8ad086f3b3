#pragma once
// Copies a cloud agent body's standard error to the engine's standard error
// and into a size-capped, owner-only log file, so the body's diagnostics
// survive in the data directory. One pump per body process; it ends when the
// body closes its end of the pipe.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::engine::startup {

struct BodyStderrOptions {
  size_t chunk_bytes = 8192;
  // Once the log file has grown past this size it is started afresh (empty).
  size_t log_cap_bytes = 5 * 1024 * 1024;
  // Where the engine's own standard error is.
  int echo_fd = 2;
};

// Reads `stderr_fd` (owned, closed on return) until end of stream or a read
// error. `log_dir` and its missing parents are created 0700; the log file is
// opened for appending, created 0600, never through a symbolic link and only
// when it is a regular file. Without a usable log file the bytes still reach
// `echo_fd`; a failed log write stops file logging for the rest of the run.
void pump_body_stderr(std::string log_dir, std::string log_path, int stderr_fd,
                      BodyStderrOptions options = {});

// A file-name stem derived from an agent id that names exactly one file in
// its folder: ASCII letters, digits, '-', '_' and single inner dots kept;
// anything else (path separators, "..", control bytes, a leading dot, other
// characters) replaced, with a short hash of the id appended whenever the id
// had to change, so two different ids never share a log.
std::string safe_file_stem(std::string_view agent);

// `body_dir`/agents/{stem}.stderr.log for the agent.
std::filesystem::path body_stderr_log_path(const std::filesystem::path& body_dir, std::string_view agent);

// Starts the detached pump thread "body-stderr-{agent}" for a body process
// whose standard-error pipe is `stderr_fd` (owned: closed here on failure).
// Error: "spawn body-stderr thread: {cause}".
base::Result<void> spawn_body_stderr_pump(std::string_view agent, const std::filesystem::path& body_dir,
                                          int stderr_fd);

}  // namespace vumo::engine::startup
