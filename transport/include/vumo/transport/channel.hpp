#pragma once
// Channel identities, and the channel modes and settings the transport uses
// (defined once, in vumo/netlink/channel_settings.hpp).

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "vumo/netlink/channel_settings.hpp"
#include "vumo/transport/ids.hpp"

namespace vumo::transport {

// The identity of a channel type: a 128-bit value derived from its full type
// name, so both programs agree on it without sharing type information.
struct ChannelKind {
  uint64_t hi = 0;
  uint64_t lo = 0;
  static ChannelKind of_name(std::string_view full_name);
  auto operator<=>(const ChannelKind&) const = default;
  std::string to_string() const;  // 32 hex digits
};

struct ChannelKindHash {
  size_t operator()(const ChannelKind& k) const { return size_t(k.hi ^ (k.lo * 0x9E3779B97F4A7C15ULL)); }
};

// Modes and settings are the protocol registry's; the transport builds its
// senders and receivers from them.
using netlink::ChannelMode;
using netlink::ChannelModeTag;
using netlink::ChannelSettings;
using netlink::ReliableSettings;

// rtt x factor (f64 seconds, rounded to the nanosecond), at least the minimum.
// A result of zero means "never resend".
Duration resend_delay(const ReliableSettings& settings, Duration rtt);

}  // namespace vumo::transport
