#pragma once
// The one line a setting the engine cannot use gets, whoever reads it: the
// value as it was given, what it should have been and the default taken
// instead, at warning level.
//
//   warn_unusable_setting(log, "JAXO_STREAM_RETAIN_DAYS", "-3", "a whole number of days", "14");
//   // WARN [engine] JAXO_STREAM_RETAIN_DAYS '-3' is not a whole number of days; using 14

#include <string>
#include <string_view>

#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine {

std::string unusable_setting_line(std::string_view name, std::string_view value, std::string_view expected,
                                  std::string_view fallback);

// The line through `log`, or to standard error when `log` is empty.
void warn_unusable_setting(const LogFn& log, std::string_view name, std::string_view value, std::string_view expected,
                           std::string_view fallback);

}  // namespace vumo::engine
