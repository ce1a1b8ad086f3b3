#include "vumo/transport/channel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vumo/transport/seahash.hpp"

namespace vumo::transport {

ChannelKind ChannelKind::of_name(std::string_view full_name) {
  SeaHasher a;
  a.write(full_name);
  SeaHasher b(0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL, 0x082efa98ec4e6c89ULL);
  b.write(full_name);
  return {a.finish(), b.finish()};
}

std::string ChannelKind::to_string() const { return fmt::format("{:016x}{:016x}", hi, lo); }

Duration resend_delay(const ReliableSettings& settings, Duration rtt) {
  return std::max(scale_duration(rtt, double(settings.resend_factor)), settings.min_resend_delay);
}

}  // namespace vumo::transport
