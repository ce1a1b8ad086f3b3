#pragma once
// Where the engine's worker threads send their log lines. The lines carry
// their own bracketed tag ("[engine] ..."); the level travels beside them so
// the sink can filter or prefix as it likes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::engine {

enum class LogLevel { kError, kWarning, kInfo };

using LogFn = std::function<void(LogLevel, std::string_view)>;

// The default sink: the engine's terminal. One line on standard error,
// prefixed by the time and the level ("01:02:03.456Z WARN [engine] ..."),
// and the same line as a record of the event sink's JSON log
// (vumo/sink/terminal.hpp).
void log_to_stderr(LogLevel level, std::string_view line);

// Lines logged in one pass over a batch (a frame's requests, its fires),
// handed to `log` in order when the pass ends (flush() or the destructor).
// The default sink gets them as one write on standard error (and a record
// each): a line for every request of a batch then costs one call.
class LogBatch {
 public:
  explicit LogBatch(LogFn log);
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;
  ~LogBatch();
  void operator()(LogLevel level, std::string_view line);
  void flush();

 private:
  LogFn log_;
  std::optional<sink::TerminalLines> terminal_;  // for the default sink
  std::vector<std::pair<LogLevel, std::string>> lines_;  // for any other sink
};

// Each of `lines`, with `prefix` before it, through `log` at `level`, in
// order, as one LogBatch.
void log_lines(const LogFn& log, LogLevel level, std::string_view prefix, const std::vector<std::string>& lines);

// World resource: where the engine's systems log. Inserted at start-up; a
// system that finds none logs to standard error.
struct EngineLog {
  LogFn log = log_to_stderr;
  void operator()(LogLevel level, std::string_view line) const { log(level, line); }

  // A base::Log for the libraries that take one: its records reach this sink
  // as "[tag] text" lines, Error as kError, Warn as kWarning, Info as kInfo.
  // Trace and Debug are dropped, as the engine has no level for them. The
  // handle keeps a copy of the sink as it is now.
  base::Log as_log(std::string tag) const;
};

}  // namespace vumo::engine
