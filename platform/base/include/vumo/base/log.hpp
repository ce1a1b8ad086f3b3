#pragma once
// Log: the handle through which a component writes its log lines. Whoever
// builds the component passes one in (constructor argument or world
// resource); there is no process-wide sink to install.
//
//   base::Log log(sink, LogLevel::Info);        // or base::Log(): standard error
//   Component c(log.with_tag("store"));         // each component under its own tag
//   log.warn("queue {} is full", name);         // the sink sees Warn, the tag, the text
//   log.trace("{}", big_record);                // below the level: one comparison, not formatted
//
// A sink receives each record as its level, its component's tag and the
// text (no tag or level inside the text); log_line() gives the usual
// "[tag] text" line. The default Log writes "LEVEL [tag] text" lines to
// standard error for Info and above.
//
// Promises: a Log is immutable and cheap to copy (copies share the sink);
// with_tag() makes a new handle on the same sink and level. The sink is called
// on whatever thread logs; a sink shared between threads serialises itself
// (write_to_stderr does: one write per line).

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vumo::base {

enum class LogLevel : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view log_level_name(LogLevel level);

struct LogRecord {
  LogLevel level = LogLevel::Info;
  std::string_view tag;  // the component's tag without brackets; may be empty
  std::string_view text;
};

// "[tag] text", or the text alone when the record has no tag.
std::string log_line(const LogRecord& record);

// "LEVEL [tag] text" on standard error, one write per line.
void write_to_stderr(const LogRecord& record);
// `text` and a line break on standard error as it stands (for lines whose
// exact text is the interface, such as "[VUMO] ..."), one write per line.
void write_stderr_line(std::string_view text);
// `text` and a newline on standard output, flushed at once: a line other
// programs (tests, scripts) read as it is written.
void write_stdout_line(std::string_view text);

using LogSink = std::function<void(const LogRecord&)>;

class Log {
 public:
  // Standard error (write_to_stderr), Info and above, no tag.
  Log();
  // `sink` hears records at `min_level` and above; an empty sink hears nothing.
  explicit Log(LogSink sink, LogLevel min_level = LogLevel::Trace, std::string tag = {});
  // A Log that writes nothing.
  static Log discard();

  // The same sink and level under another tag.
  Log with_tag(std::string tag) const;
  const std::string& tag() const { return state_->tag; }

  bool enabled(LogLevel level) const { return static_cast<uint8_t>(level) >= state_->min_level; }
  void write(LogLevel level, std::string_view text) const;

  template <class... Args>
  void at(LogLevel level, fmt::format_string<Args...> f, Args&&... args) const {
    if (enabled(level)) write(level, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void trace(fmt::format_string<Args...> f, Args&&... args) const {
    at(LogLevel::Trace, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> f, Args&&... args) const {
    at(LogLevel::Debug, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) const {
    at(LogLevel::Info, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> f, Args&&... args) const {
    at(LogLevel::Warn, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void error(fmt::format_string<Args...> f, Args&&... args) const {
    at(LogLevel::Error, f, std::forward<Args>(args)...);
  }

 private:
  struct State {
    LogSink sink;
    uint8_t min_level;  // above every level when there is no sink
    std::string tag;
  };
  explicit Log(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace vumo::base
