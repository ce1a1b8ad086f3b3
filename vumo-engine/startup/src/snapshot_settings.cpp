#include "vumo/engine/startup/snapshot_settings.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/common/setting_warning.hpp"

namespace vumo::engine::startup {

SnapshotInterval resolve_snapshot_interval(const EnvLookup& env) {
  const std::chrono::milliseconds fallback = board::kDefaultSnapshotInterval;
  auto v = env("VUMO_SNAPSHOT_INTERVAL_MS");
  if (!v) return {fallback, std::nullopt};
  std::string_view text = *v;
  const auto first = text.find_first_not_of(" \t\r\n");
  text = first == std::string_view::npos ? std::string_view()
                                         : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  uint32_t ms = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (!text.empty() && err == std::errc{} && end == text.data() + text.size()) {
    return {std::chrono::milliseconds(ms), std::nullopt};
  }
  return {fallback, SettingLine{LogLevel::kWarning,
                                unusable_setting_line("VUMO_SNAPSHOT_INTERVAL_MS", *v, "a whole number of milliseconds",
                                                      std::to_string(fallback.count()))}};
}

}  // namespace vumo::engine::startup
