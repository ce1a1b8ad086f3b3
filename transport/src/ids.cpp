#include "vumo/transport/ids.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace vumo::transport {

std::string to_string(const MessageAck& ack) {
  if (ack.fragment_id)
    return fmt::format("MessageAck {{ message_id: {}, fragment_id: Some({}) }}", ack.message_id, *ack.fragment_id);
  return fmt::format("MessageAck {{ message_id: {}, fragment_id: None }}", ack.message_id);
}

Duration scale_duration(Duration d, double factor) {
  double secs = double(d.count() / 1'000'000'000) + double(d.count() % 1'000'000'000) / 1e9;
  double ns = std::round(secs * factor * 1e9);
  if (!(ns > 0)) return Duration{0};  // also NaN
  if (ns >= 9.2e18) return Duration{INT64_MAX};
  return Duration{int64_t(ns)};
}

}  // namespace vumo::transport
