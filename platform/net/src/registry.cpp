#include "vumo/netlink/registry.hpp"

#include <fmt/format.h>

#include "vumo/base/encoding.hpp"

namespace vumo::netlink {

namespace {
template <class Kinds>
bool has_name(const Kinds& kinds, std::string_view name) {
  for (const auto& k : kinds)
    if (k.type_name == name) return true;
  return false;
}
}  // namespace

ProtocolRegistry::ProtocolRegistry() : fingerprint_hex_(base::sha256_hex("")) {}

void ProtocolRegistry::fold(std::string_view category, uint32_t number, std::string_view name) {
  // Length-prefixed parts so that no two different sequences share a transcript.
  transcript_ += fmt::format("{}:{}:{}:{}\n", category, number, name.size(), name);
  fingerprint_hex_ = base::sha256_hex(transcript_);
}

base::Result<uint32_t> ProtocolRegistry::add_component(std::type_index type, std::string type_name, EncodeFn encode,
                                                       DecodeFn decode) {
  if (component(type) || has_name(components_, type_name)) return base::Err("component {} registered twice", type_name);
  auto number = static_cast<uint32_t>(components_.size());
  fold("component", number, type_name);
  components_.push_back(
      ComponentKind{number, std::move(type_name), type, std::move(encode), std::move(decode), false, false, nullptr});
  return number;
}

base::Result<void> ProtocolRegistry::set_predicted(std::type_index type) {
  for (auto& c : components_)
    if (c.type == type) {
      c.predicted = true;
      fold("predicted", c.number, c.type_name);
      return base::Ok();
    }
  return base::Err("prediction for an unregistered component");
}

base::Result<void> ProtocolRegistry::set_interpolated(
    std::type_index type, std::function<std::any(const std::any&, const std::any&, float)> fn) {
  for (auto& c : components_)
    if (c.type == type) {
      c.interpolated = true;
      c.interpolate = std::move(fn);
      fold("interpolated", c.number, c.type_name);
      return base::Ok();
    }
  return base::Err("interpolation for an unregistered component");
}

base::Result<uint32_t> ProtocolRegistry::add_message(std::type_index type, std::string type_name,
                                                     MessageDirection direction, EncodeFn encode, DecodeFn decode) {
  if (message(type) || has_name(messages_, type_name)) return base::Err("message {} registered twice", type_name);
  auto number = static_cast<uint32_t>(messages_.size());
  fold(fmt::format("message/{}", static_cast<int>(direction)), number, type_name);
  messages_.push_back(MessageKind{number, std::move(type_name), type, direction, std::move(encode), std::move(decode)});
  return number;
}

base::Result<uint32_t> ProtocolRegistry::add_channel(std::string type_name, ChannelSettings settings) {
  if (channel(type_name)) return base::Err("channel {} registered twice", type_name);
  auto number = static_cast<uint32_t>(channels_.size());
  fold("channel", number, type_name);
  channels_.push_back(ChannelKind{number, std::move(type_name), settings, {}});
  return number;
}

base::Result<void> ProtocolRegistry::add_channel_direction(std::string_view type_name, ChannelSender sender) {
  for (auto& c : channels_)
    if (c.type_name == type_name) {
      c.senders.push_back(sender);
      fold(sender == ChannelSender::Client ? "channel/client-sends" : "channel/server-sends", c.number, c.type_name);
      return base::Ok();
    }
  return base::Err("direction for an unregistered channel {}", type_name);
}

const ComponentKind* ProtocolRegistry::component(std::type_index type) const {
  for (const auto& c : components_)
    if (c.type == type) return &c;
  return nullptr;
}

const MessageKind* ProtocolRegistry::message(std::type_index type) const {
  for (const auto& m : messages_)
    if (m.type == type) return &m;
  return nullptr;
}

const MessageKind* ProtocolRegistry::message_by_number(uint64_t number) const {
  return number < messages_.size() ? &messages_[number] : nullptr;
}

const ChannelKind* ProtocolRegistry::channel(std::string_view type_name) const {
  for (const auto& c : channels_)
    if (c.type_name == type_name) return &c;
  return nullptr;
}

base::Result<void> ProtocolRegistry::check_peer(std::string_view peer_fingerprint) const {
  if (peer_fingerprint != fingerprint_hex_) return base::Err("protocol doesn't match");
  return base::Ok();
}

}  // namespace vumo::netlink
