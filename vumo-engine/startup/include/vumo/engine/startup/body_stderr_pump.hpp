#pragma once
// Copies a cloud agent body's standard error to the engine's terminal, line by
// line under the tag "[body <agent>]" (so the lines carry a time and reach the
// engine's JSON log like its own), and as it stands into a size-capped,
// owner-only log file, so the body's diagnostics survive in the data
// directory. One pump per body process; it ends when the
// body closes its end of the pipe, or when the engine shuts down (what the
// pipe holds by then is still copied).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::engine::startup {

struct BodyStderrOptions {
  size_t chunk_bytes = 8192;
  // Once the log file has grown past this size it is started afresh (empty).
  size_t log_cap_bytes = 5 * 1024 * 1024;
  // Hears each line the body writes, without its line feed: a line longer
  // than max_line_bytes comes in pieces of that size, and what follows the
  // last line feed comes when the pipe ends. Empty: the lines go nowhere.
  std::function<void(std::string_view line)> echo_line;
  size_t max_line_bytes = 8192;
  // Readable when the pump is to stop (an eventfd); -1 for none.
  int stop_fd = -1;
};

// Reads `stderr_fd` (owned, closed on return) until end of stream or a read
// error, or, once `options.stop_fd` fires, until the pipe holds nothing more.
// `log_dir` and its missing parents are created 0700; the log file is
// opened for appending, created 0600, never through a symbolic link and only
// when it is a regular file. Without a usable log file the bytes still reach
// `echo_fd`; a failed log write stops file logging for the rest of the run.
void pump_body_stderr(std::string log_dir, std::string log_path, int stderr_fd, BodyStderrOptions options = {});

// A file-name stem derived from an agent id that names exactly one file in
// its folder: ASCII letters, digits, '-', '_' and single inner dots kept;
// anything else (path separators, "..", control bytes, a leading dot, other
// characters) replaced, with a short hash of the id appended whenever the id
// had to change, so two different ids never share a log.
std::string safe_file_stem(std::string_view agent);

// `body_dir`/agents/{stem}.stderr.log for the agent.
std::filesystem::path body_stderr_log_path(const std::filesystem::path& body_dir, std::string_view agent);

// The pump threads of every body process, one "body-stderr-{agent}" thread
// each. Stopping (or destroying) wakes every pump and joins it, so no pump
// outlives the engine's shutdown; pumps that ended on their own are joined as
// new ones start.
class BodyStderrPumps {
 public:
  BodyStderrPumps();
  ~BodyStderrPumps();
  BodyStderrPumps(const BodyStderrPumps&) = delete;
  BodyStderrPumps& operator=(const BodyStderrPumps&) = delete;

  // Starts the pump for a body whose standard-error pipe is `stderr_fd`
  // (owned: closed here on failure). Error: "spawn body-stderr thread: {cause}".
  base::Result<void> spawn(std::string_view agent, const std::filesystem::path& body_dir, int stderr_fd);
  // Wakes every pump and joins it; later spawns are refused.
  void stop_all();

 private:
  struct Pump;
  void join_finished();

  base::UniqueFd stop_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Pump>> pumps_;
  bool stopped_ = false;
};

}  // namespace vumo::engine::startup
