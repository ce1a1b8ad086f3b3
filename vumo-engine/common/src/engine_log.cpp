#include "vumo/engine/common/engine_log.hpp"

#include <utility>

#include "vumo/sink/terminal.hpp"

namespace vumo::engine {
namespace {

LogLevel from_base(base::LogLevel level) {
  if (level == base::LogLevel::Error) return LogLevel::kError;
  if (level == base::LogLevel::Warn) return LogLevel::kWarning;
  return LogLevel::kInfo;
}

sink::Severity to_severity(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return sink::Severity::Error;
    case LogLevel::kWarning: return sink::Severity::Warn;
    case LogLevel::kInfo: return sink::Severity::Info;
  }
  return sink::Severity::Info;
}

}  // namespace

void log_to_stderr(LogLevel level, std::string_view line) { sink::terminal_line(to_severity(level), line); }

LogBatch::LogBatch(LogFn log) : log_(log ? std::move(log) : LogFn(log_to_stderr)) {
  using Sink = void (*)(LogLevel, std::string_view);
  const Sink* sink = log_.target<Sink>();
  if (sink != nullptr && *sink == &log_to_stderr) terminal_.emplace();
}

LogBatch::~LogBatch() { flush(); }

void LogBatch::operator()(LogLevel level, std::string_view line) {
  if (terminal_) {
    terminal_->add(to_severity(level), line);
  } else {
    lines_.emplace_back(level, std::string(line));
  }
}

void LogBatch::flush() {
  if (terminal_) terminal_->flush();
  for (auto& [level, line] : std::exchange(lines_, {})) log_(level, line);
}

void log_lines(const LogFn& log, LogLevel level, std::string_view prefix, const std::vector<std::string>& lines) {
  LogBatch batch(log);
  std::string line;
  for (const auto& l : lines) {
    line.assign(prefix);
    line += l;
    batch(level, line);
  }
}

base::Log EngineLog::as_log(std::string tag) const {
  auto sink = [fn = log ? log : LogFn(log_to_stderr)](const base::LogRecord& r) { fn(from_base(r.level), base::log_line(r)); };
  return base::Log(std::move(sink), base::LogLevel::Info, std::move(tag));
}

}  // namespace vumo::engine
