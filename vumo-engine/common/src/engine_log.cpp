#include "vumo/engine/common/engine_log.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace vumo::engine {

void log_to_stderr(LogLevel level, std::string_view line) {
  const char* prefix = level == LogLevel::kError ? "ERROR" : level == LogLevel::kWarning ? "WARN" : "INFO";
  // One fmt::print call per line keeps lines from different threads whole.
  fmt::print(stderr, "{} {}\n", prefix, line);
}

}  // namespace vumo::engine
