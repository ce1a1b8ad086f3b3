#pragma once
// What a channel promises and how its sender paces and resends: the one
// definition that the protocol registry records and the transport builds its
// senders and receivers from.
//
//   ChannelSettings s{ChannelMode::ordered_reliable({0ns, 1.5f}), 0ns, 1.0f};
//
// Modes are numbered 0 to 5 (the tag's value); modes 3, 4 and 5 are the
// reliable ones and carry ReliableSettings: a message is sent again after
// max(rtt x resend_factor, min_resend_delay) without an acknowledgement.

#include <chrono>
#include <cstdint>

namespace vumo::netlink {

struct ReliableSettings {
  std::chrono::nanoseconds min_resend_delay{0};
  float resend_factor = 1.5f;  // multiplies the measured round-trip time; never negative
  bool operator==(const ReliableSettings&) const = default;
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
  bool operator==(const ChannelMode&) const = default;
};

struct ChannelSettings {
  ChannelMode mode;
  std::chrono::nanoseconds send_interval{0};  // zero: the sender may send at every send pass
  float priority = 1.0f;
  bool operator==(const ChannelSettings&) const = default;
};

}  // namespace vumo::netlink
