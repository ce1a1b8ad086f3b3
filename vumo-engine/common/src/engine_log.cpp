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

void log_lines(const LogFn& log, LogLevel level, std::string_view prefix, const std::vector<std::string>& lines) {
  using Sink = void (*)(LogLevel, std::string_view);
  const Sink* sink = log.target<Sink>();
  if (log && (sink == nullptr || *sink != &log_to_stderr)) {
    std::string line;
    for (const auto& l : lines) {
      line.assign(prefix);
      line += l;
      log(level, line);
    }
    return;
  }
  // log_to_stderr's "LEVEL line" for each, the last line feed added by the
  // one write.
  const std::string_view name = base::log_level_name(to_base(level));
  std::string text;
  for (const auto& l : lines) {
    if (!text.empty()) text += '\n';
    text.append(name).append(" ").append(prefix).append(l);
  }
  if (!lines.empty()) base::write_stderr_line(text);
}

base::Log EngineLog::as_log(std::string tag) const {
  auto sink = [fn = log ? log : LogFn(log_to_stderr)](const base::LogRecord& r) { fn(from_base(r.level), base::log_line(r)); };
  return base::Log(std::move(sink), base::LogLevel::Info, std::move(tag));
}

}  // namespace vumo::engine
