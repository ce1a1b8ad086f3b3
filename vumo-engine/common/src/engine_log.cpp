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

base::Log EngineLog::as_log(std::string tag) const {
  auto sink = [fn = log ? log : LogFn(log_to_stderr)](const base::LogRecord& r) { fn(from_base(r.level), base::log_line(r)); };
  return base::Log(std::move(sink), base::LogLevel::Info, std::move(tag));
}

}  // namespace vumo::engine
