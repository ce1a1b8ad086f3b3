#pragma once
// Wire numbers of the transport and the wrapping order that compares them.
//
// MessageId and PacketId are u16 counters that wrap from 65535 to 0. Whether
// one id is newer than another is decided by their signed 16-bit distance,
// which is NOT a strict weak order (at distance 32768 both ids are "newer"
// than each other), so it must never order a std::map. Containers key ids by
// an unwrapped 64-bit sequence (see unwrap_id) or by plain hashing instead.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vumo::transport {

using MessageId = uint16_t;
using PacketId = uint16_t;
using ChannelId = uint16_t;
using FragmentIndex = uint64_t;
using Tick = uint16_t;

// Time on the application's real-time clock: elapsed since start.
using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::nanoseconds;

// (a - b) mod 65536 read as a signed 16-bit number: positive when a is newer.
constexpr int16_t id_diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
// True when a comes before b: (b - a) mod 65536 in 1..32767.
constexpr bool id_before(uint16_t a, uint16_t b) { return id_diff(b, a) > 0; }

// Maps a wrapped id near `base` (a 64-bit unwrapped counter) to its unwrapped
// value: the nearest value whose low 16 bits equal `id`, counting distance
// 32768 as newer. Used to key ordered containers.
constexpr int64_t unwrap_id(int64_t base, uint16_t id) {
  int32_t d = id_diff(id, static_cast<uint16_t>(base));
  if (d == -32768) d = 32768;
  return base + d;
}

// Ties a sent message (or one fragment of it) to the packet that carried it.
struct MessageAck {
  MessageId message_id = 0;
  std::optional<FragmentIndex> fragment_id;
  bool operator==(const MessageAck&) const = default;
};

std::string to_string(const MessageAck& ack);

// The default loss and resend arithmetic: duration x factor in f64 seconds,
// rounded to the nearest nanosecond.
Duration scale_duration(Duration d, double factor);

}  // namespace vumo::transport
