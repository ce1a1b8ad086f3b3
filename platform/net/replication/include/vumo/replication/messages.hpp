#pragma once
// Typed messages on registered channels: sent to one link or to all, and
// received per frame into each link's MessageInbox.
//
//   add_protocol_channels(protocol, channels);               // once, at build
//   send_message(world, link, "app::EventChannel", LogLine{"hi"});
//   send_message_to_all(world, "app::EventChannel", LogLine{"hi"});
//   for (auto& cmd : world.get_mut<MessageInbox>(link)->take<Cmd>()) ...
//
// A message travels as its kind number (kind_prefix.hpp) and its record.
// Promises: a message is sent only in a direction its registration allows
// and received only when the peer may send it; what a side may not receive,
// cannot decode or does not know is dropped and counted in the inbox. An
// inbox holds what arrived in the current frame: receive_messages empties it
// first, so unread messages do not pile up.
#include <any>
#include <cstdint>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/netlink/registry.hpp"
#include "vumo/transport/channel_registry.hpp"

namespace vumo::replication {

// Enters the protocol's channels, in their order, into the transport's
// registry, with the directions their senders give.
base::Result<void> add_protocol_channels(const netlink::ProtocolRegistry& protocol,
                                         transport::ChannelRegistry& channels);

struct MessageInbox {
  std::unordered_map<std::type_index, std::vector<std::any>> messages;
  uint64_t dropped = 0;

  template <class M>
  std::vector<M> take() {
    std::vector<M> out;
    auto it = messages.find(typeid(M));
    if (it == messages.end()) return out;
    for (auto& a : it->second)
      if (M* m = std::any_cast<M>(&a)) out.push_back(std::move(*m));
    messages.erase(it);
    return out;
  }
};

// Encodes `value` (of registered message type `type`) for `channel`.
base::Result<std::vector<uint8_t>> encode_message(const netlink::ProtocolRegistry& protocol, std::type_index type,
                                                  const std::any& value);

base::Result<void> send_message_any(ecs::World& world, ecs::Entity link, std::string_view channel, std::type_index type,
                                    const std::any& value);
// To every linked entity with a transport; `except` is left out.
base::Result<void> send_message_to_all_any(ecs::World& world, std::string_view channel, std::type_index type,
                                           const std::any& value, std::optional<ecs::Entity> except = std::nullopt);

template <class M>
base::Result<void> send_message(ecs::World& world, ecs::Entity link, std::string_view channel, const M& message) {
  return send_message_any(world, link, channel, typeid(M), std::any(message));
}
template <class M>
base::Result<void> send_message_to_all(ecs::World& world, std::string_view channel, const M& message,
                                       std::optional<ecs::Entity> except = std::nullopt) {
  return send_message_to_all_any(world, channel, typeid(M), std::any(message), except);
}

// The system: every linked entity's channels (but the replication channel)
// read into its MessageInbox.
void receive_messages(ecs::World& world);

}  // namespace vumo::replication
