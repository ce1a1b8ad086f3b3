#include "vumo/net/protocol.hpp"

#include <limits>
#include <string>
#include <type_traits>
#include <typeindex>

#include "vumo/net/cmd.hpp"
#include "vumo/net/movement.hpp"
#include "vumo/net/trigger_secrets.hpp"
#include "vumo/net/wire_codec.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::net {

namespace {

using netlink::ChannelSender;
using netlink::MessageDirection;

template <class T>
netlink::EncodeFn encoder() {
  return [](const std::any& value, std::vector<uint8_t>& out) -> base::Result<void> {
    const T* v = std::any_cast<T>(&value);
    if (!v) return base::Err("value of the wrong type for this kind");
    if constexpr (std::is_same_v<T, protocol::TriggerConfig>) {
      // What a trigger keeps secret stays with the engine: peers see the mask.
      if (auto err = encode_record(masked_trigger_secrets(*v), out)) return base::Err(err->message());
    } else {
      if (auto err = encode_record(*v, out)) return base::Err(err->message());
    }
    return base::Ok();
  };
}

template <class T>
netlink::DecodeFn decoder() {
  return [](std::span<const uint8_t> bytes) -> base::Result<std::any> {
    auto r = decode_record<T>(bytes);
    if (!r) return base::Err(r.error().message());
    return std::any(std::move(r).value());
  };
}

template <class T>
base::Result<void> component(netlink::ProtocolRegistry& reg, std::string_view name) {
  auto r = reg.add_component(typeid(T), std::string(name), encoder<T>(), decoder<T>());
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

template <class T>
base::Result<void> message(netlink::ProtocolRegistry& reg, std::string_view name, MessageDirection dir) {
  auto r = reg.add_message(typeid(T), std::string(name), dir, encoder<T>(), decoder<T>());
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

base::Result<void> channel(netlink::ProtocolRegistry& reg, std::string_view name, ChannelSender sender) {
  auto r = reg.add_channel(std::string(name), protocol_channel_settings());
  if (!r) return std::move(r).take_error();
  return reg.add_channel_direction(name, sender);
}

template <size_t... I>
base::Result<void> register_components(netlink::ProtocolRegistry& reg, std::index_sequence<I...>) {
  using Components = protocol::ReplicatedComponents;
  base::Result<void> result = base::Ok();
  auto one = [&](auto index) {
    constexpr size_t i = decltype(index)::value;
    using T = std::tuple_element_t<i, Components>;
    if (!result) return;
    result = component<T>(reg, protocol::kComponentTypeNames[i]);
    if (result && std::is_same_v<T, protocol::AvatarPos>) {
      // Prediction and interpolation right after AvatarPos, before the rest.
      result = reg.set_predicted(typeid(T));
      if (result)
        result = reg.set_interpolated(typeid(T), [](const std::any& a, const std::any& b, float t) {
          return std::any(interpolate_avatar_pos(std::any_cast<const protocol::AvatarPos&>(a),
                                                 std::any_cast<const protocol::AvatarPos&>(b), t));
        });
    }
  };
  (one(std::integral_constant<size_t, I>{}), ...);
  return result;
}

}  // namespace

netlink::ChannelSettings protocol_channel_settings() {
  netlink::ChannelSettings s;
  s.mode = netlink::ChannelMode::ordered_reliable({std::chrono::nanoseconds{0}, 1.5f});
  s.send_interval = std::chrono::nanoseconds{0};
  s.priority = 1.0f;
  return s;
}

netlink::ChannelSettings avatar_input_channel_settings() {
  // Every message repeats the last ticks' inputs, so a lost one is not sent
  // again, and a stale input must never wait behind anything else.
  netlink::ChannelSettings s;
  s.mode = netlink::ChannelMode::unordered_unreliable();
  s.send_interval = std::chrono::nanoseconds{0};
  s.priority = std::numeric_limits<float>::infinity();
  return s;
}

base::Result<void> register_protocol(netlink::ProtocolRegistry& reg) {
  constexpr auto up = MessageDirection::ClientToServer;
  constexpr auto down = MessageDirection::ServerToClient;
  constexpr auto both = MessageDirection::Bidirectional;

  VUMO_TRY(register_components(reg, std::make_index_sequence<std::tuple_size_v<protocol::ReplicatedComponents>>()));

  VUMO_TRY(message<Cmd>(reg, "vumo::net::Cmd", up));
  VUMO_TRY(message<AgentStatusReport>(reg, "vumo::net::AgentStatusReport", up));
  VUMO_TRY(message<InjectionAck>(reg, "vumo::net::InjectionAck", up));
  VUMO_TRY(channel(reg, kCmdChannel, ChannelSender::Client));

  VUMO_TRY(message<PromptDelivery>(reg, "vumo::net::PromptDelivery", down));
  VUMO_TRY(message<AgentControl>(reg, "vumo::net::AgentControl", down));
  VUMO_TRY(message<CatalogMessage>(reg, "vumo::net::CatalogMessage", down));
  VUMO_TRY(message<LogLine>(reg, "vumo::net::LogLine", down));
  VUMO_TRY(message<ActivityPulse>(reg, "vumo::net::ActivityPulse", down));
  VUMO_TRY(channel(reg, kEventChannel, ChannelSender::Server));

  VUMO_TRY(message<PtyOutput>(reg, "vumo::net::PtyOutput", both));
  VUMO_TRY(channel(reg, kPtyUpChannel, ChannelSender::Client));
  VUMO_TRY(channel(reg, kPtyDownChannel, ChannelSender::Server));

  VUMO_TRY(message<PromptDelivered>(reg, "vumo::net::PromptDelivered", down));
  VUMO_TRY(message<ShotFired>(reg, "vumo::net::ShotFired", both));
  VUMO_TRY(message<BugDied>(reg, "vumo::net::BugDied", down));
  VUMO_TRY(message<BugHit>(reg, "vumo::net::BugHit", down));
  VUMO_TRY(message<CameraView>(reg, "vumo::net::CameraView", up));

  // The input plugin's own message and channel come after the four channels.
  VUMO_TRY(message<AvatarInputMessage>(reg, "vumo::net::AvatarInputMessage", up));
  if (auto r = reg.add_channel(std::string(kAvatarInputChannel), avatar_input_channel_settings()); !r)
    return std::move(r).take_error();
  // Both ends send inputs on it: the client its own, the server those it
  // would rebroadcast.
  VUMO_TRY(reg.add_channel_direction(kAvatarInputChannel, ChannelSender::Client));
  VUMO_TRY(reg.add_channel_direction(kAvatarInputChannel, ChannelSender::Server));
  return base::Ok();
}

}  // namespace vumo::net
