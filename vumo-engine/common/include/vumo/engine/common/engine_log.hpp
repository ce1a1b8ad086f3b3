#pragma once
// Where the engine's worker threads send their log lines. The lines carry
// their own bracketed tag ("[engine] ..."); the level travels beside them so
// the sink can filter or prefix as it likes.

#include <functional>
#include <string_view>

namespace vumo::engine {

enum class LogLevel { kError, kWarning, kInfo };

using LogFn = std::function<void(LogLevel, std::string_view)>;

// The default sink: one line on standard error, prefixed by the level
// ("ERROR ", "WARN ", "INFO ").
void log_to_stderr(LogLevel level, std::string_view line);

// World resource: where the engine's systems log. Inserted at start-up; a
// system that finds none logs to standard error.
struct EngineLog {
  LogFn log = log_to_stderr;
  void operator()(LogLevel level, std::string_view line) const { log(level, line); }
};

}  // namespace vumo::engine
