#include "vumo/engine/common/setting_warning.hpp"

#include <fmt/format.h>

namespace vumo::engine {

std::string unusable_setting_line(std::string_view name, std::string_view value, std::string_view expected,
                                  std::string_view fallback) {
  return fmt::format("[engine] {} '{}' is not {}; using {}", name, value, expected, fallback);
}

void warn_unusable_setting(const LogFn& log, std::string_view name, std::string_view value, std::string_view expected,
                           std::string_view fallback) {
  const std::string line = unusable_setting_line(name, value, expected, fallback);
  if (log) {
    log(LogLevel::kWarning, line);
  } else {
    log_to_stderr(LogLevel::kWarning, line);
  }
}

}  // namespace vumo::engine
