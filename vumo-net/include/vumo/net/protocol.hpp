#pragma once
// The protocol registration that engine and desktop client both run, in one
// fixed order: the 43 replicated components (AvatarPos also predicted and
// interpolated), the 14 messages with their directions, the four channels
// and the avatar input message and channel. The registry numbers kinds in
// this order and folds it into the protocol fingerprint, so both programs
// must call this at the same place among their registrations.
#include <cstdint>
#include <optional>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/wire.hpp"
#include "vumo/netlink/registry.hpp"

namespace vumo::net {

// The input plugin's message: the avatar inputs of the last ticks up to
// `end_tick` (newest last; absent where a tick had none), sent redundantly so
// a lost packet costs nothing.
struct AvatarInputMessage {
  static constexpr std::string_view kName = "AvatarInputMessage";
  WireEntity target;
  uint32_t end_tick = 0;
  std::vector<std::optional<AvatarInputs>> inputs;
  VUMO_FIELDS(v("target", target); v("end_tick", end_tick); v("inputs", inputs);)
  bool operator==(const AvatarInputMessage&) const = default;
};

// The input plugin's settings: flushed every frame, each message repeats
// the last five ticks, and inputs are not rebroadcast to other clients.
struct AvatarInputSettings {
  double send_interval_ms = 0;
  uint32_t input_redundancy = 5;
  bool rebroadcast_inputs = false;
  bool lag_compensation = false;
};
inline constexpr AvatarInputSettings kAvatarInputSettings{};

// Channel names as registered.
inline constexpr std::string_view kCmdChannel = "vumo::net::CmdChannel";
inline constexpr std::string_view kEventChannel = "vumo::net::EventChannel";
inline constexpr std::string_view kPtyUpChannel = "vumo::net::PtyUpChannel";
inline constexpr std::string_view kPtyDownChannel = "vumo::net::PtyDownChannel";
inline constexpr std::string_view kAvatarInputChannel = "vumo::net::AvatarInputChannel";

// Ordered reliable, resend factor 1.5 with no minimum delay, flushed every
// frame, priority 1.0: the settings of every protocol channel.
netlink::ChannelSettings protocol_channel_settings();

// Unordered unreliable, flushed every frame, priority +infinity: the avatar
// input channel, on which both ends send.
netlink::ChannelSettings avatar_input_channel_settings();

// Fails only when a kind is registered twice (for instance when called
// twice on one registry); callers stop at start-up on failure.
base::Result<void> register_protocol(netlink::ProtocolRegistry& registry);

}  // namespace vumo::net
