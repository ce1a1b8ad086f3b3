#pragma once
// Channel identities and settings: what a channel promises and how its
// sender paces and resends.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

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

// Resend rule of the reliable modes: wait max(rtt x resend_factor,
// min_resend_delay) for an acknowledgement.
struct ReliableSettings {
  Duration min_resend_delay{0};
  float resend_factor = 1.5f;
};

enum class ChannelModeTag : uint8_t {
  UnorderedUnreliableWithAcks = 0,
  UnorderedUnreliable = 1,
  SequencedUnreliable = 2,
  UnorderedReliable = 3,
  SequencedReliable = 4,
  OrderedReliable = 5,
};

struct ChannelMode {
  ChannelModeTag tag = ChannelModeTag::UnorderedUnreliable;
  ReliableSettings reliable;  // meaningful for the reliable tags only

  static ChannelMode unordered_unreliable_with_acks() { return {ChannelModeTag::UnorderedUnreliableWithAcks, {}}; }
  static ChannelMode unordered_unreliable() { return {ChannelModeTag::UnorderedUnreliable, {}}; }
  static ChannelMode sequenced_unreliable() { return {ChannelModeTag::SequencedUnreliable, {}}; }
  static ChannelMode unordered_reliable(ReliableSettings r = {}) { return {ChannelModeTag::UnorderedReliable, r}; }
  static ChannelMode sequenced_reliable(ReliableSettings r = {}) { return {ChannelModeTag::SequencedReliable, r}; }
  static ChannelMode ordered_reliable(ReliableSettings r = {}) { return {ChannelModeTag::OrderedReliable, r}; }

  bool is_reliable() const { return uint8_t(tag) >= 3; }
  // Whether sent messages of the channel are tied to packets for acknowledgement.
  bool tracks_acks() const {
    return tag != ChannelModeTag::UnorderedUnreliable && tag != ChannelModeTag::SequencedUnreliable;
  }
};

struct ChannelSettings {
  ChannelMode mode;
  Duration send_interval{0};  // zero: the sender may send at every send pass
  float priority = 1.0f;
};

// rtt x factor (f64 seconds, rounded to the nanosecond), at least the minimum.
// A result of zero means "never resend".
Duration resend_delay(const ReliableSettings& settings, Duration rtt);

}  // namespace vumo::transport
