#include "vumo/gui/common/fresh_id.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstdint>

namespace vumo::gui::common {

std::string fresh_id_suffix() { return fresh_id_suffix_at(std::chrono::system_clock::now()); }

std::string fresh_id_suffix_at(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  uint32_t value = 0;
  if (since.count() > 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(secs.count()));
    value = (std::rotl(low, 13) * 0x9E3779B1u) ^ static_cast<uint32_t>(nanos.count());
  }
  return fmt::format("{:08x}", value);
}

}  // namespace vumo::gui::common
