#include "vumo/engine/common/engine_log.hpp"

#include <utility>

namespace vumo::engine {
namespace {

base::LogLevel to_base(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return base::LogLevel::Error;
    case LogLevel::kWarning: return base::LogLevel::Warn;
    case LogLevel::kInfo: return base::LogLevel::Info;
  }
  return base::LogLevel::Info;
}

LogLevel from_base(base::LogLevel level) {
  if (level == base::LogLevel::Error) return LogLevel::kError;
  if (level == base::LogLevel::Warn) return LogLevel::kWarning;
  return LogLevel::kInfo;
}

}  // namespace

void log_to_stderr(LogLevel level, std::string_view line) {
  // The line already carries its tag: written untagged it reads "LEVEL line".
  base::write_to_stderr(base::LogRecord{to_base(level), {}, line});
}

LogBatch::LogBatch(LogFn log) : log_(log ? std::move(log) : LogFn(log_to_stderr)) {
  using Sink = void (*)(LogLevel, std::string_view);
  const Sink* sink = log_.target<Sink>();
  to_stderr_ = sink != nullptr && *sink == &log_to_stderr;
}

LogBatch::~LogBatch() { flush(); }

void LogBatch::operator()(LogLevel level, std::string_view line) {
  if (!to_stderr_) {
    lines_.emplace_back(level, std::string(line));
    return;
  }
  // log_to_stderr's "LEVEL line" for each, the last line feed added by the
  // one write.
  if (!text_.empty()) text_ += '\n';
  text_.append(base::log_level_name(to_base(level))).append(" ").append(line);
}

void LogBatch::flush() {
  if (!text_.empty()) base::write_stderr_line(std::exchange(text_, {}));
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
