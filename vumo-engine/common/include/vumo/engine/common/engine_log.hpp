#pragma once
// Where the engine's worker threads send their log lines. The lines carry
// their own bracketed tag ("[engine] ..."); the level travels beside them so
// the sink can filter or prefix as it likes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// `n` with its thousands grouped by commas: 1312 -> "1,312".
std::string grouped_digits(uint64_t n);

// Identical warnings and errors told once per interval. The first line of a
// kind (its level and exact text) is written; the same line again within the interval
// is only counted, and when the interval ends one summary line at the
// line's level tells the count:
//
//   [engine] ES loop L4: FIRED but NO BELT TOUCHES IT … repeated 1,312 times in the last 10 s
//
// (the line, or its first kSummaryHeadBytes bytes and "…"). A line that
// keeps coming gets one summary per interval; a kind whose interval ends
// with none counted is forgotten, so its next line is written again. Lines
// that differ in any byte are never collapsed, nor are info lines: some are
// the answers a reader waits for (a script's reply), each of which counts.
// At most kMaxKinds kinds are
// followed at once: a full table forgets the kinds that came once so far,
// and while every kind in it is repeating, a line of another kind is
// written as it comes. Summaries are
// handed out by admit (before the line it admits), due and drain, so a count
// is told as soon as anything logs or someone asks after its interval.
// Safe to share between threads.
class RepeatedLines {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Line {
    LogLevel level;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  static constexpr size_t kMaxKinds = 1024;
  static constexpr size_t kSummaryHeadBytes = 160;

  explicit RepeatedLines(std::chrono::steady_clock::duration interval, Clock clock = std::chrono::steady_clock::now);
  // Whether `line` is to be written; the summaries due by now are appended
  // to `due` first.
  bool admit(LogLevel level, std::string_view line, std::vector<Line>& due);
  // The summaries due by now.
  std::vector<Line> due();
  // A summary of every count not told yet, due or not, and every kind
  // forgotten (the run ends).
  std::vector<Line> drain();

 private:
  struct Kind {
    LogLevel level;
    std::chrono::steady_clock::time_point since;  // the start of its interval
    uint64_t count = 0;                           // lines not written since then
  };
  void collect(std::chrono::steady_clock::time_point now, bool all, std::vector<Line>& out);

  std::chrono::steady_clock::duration interval_;
  Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Kind> kinds_;  // by level digit and text
  std::optional<std::chrono::steady_clock::time_point> next_due_;
};

// How long the engine's terminal counts a repeated line before it tells it.
inline constexpr std::chrono::seconds kRepeatInterval{10};

// From this call on, log_to_stderr (and a LogBatch on it) collapses repeated
// warnings and errors through `lines`; nullptr writes every line again. The engine program
// installs one for its run.
void collapse_repeated_lines(std::shared_ptr<RepeatedLines> lines);
// Writes on the terminal the summaries of the installed RepeatedLines that
// are due, or with `all` every count not told yet.
void tell_repeated_lines(bool all = false);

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
  std::optional<sink::TerminalLines> terminal_;          // for the default sink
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
