#pragma once
// Protocol registries: the numbering of replicated components, messages and
// channels that both ends of a link must share.
//
// Kinds are numbered in the order they are registered (from 0), so the
// registration sequence itself is the protocol. Every registration also folds
// the kind's full type name into a fingerprint; two peers whose fingerprints
// differ refuse each other ("protocol doesn't match").
//
// A registry is filled once on the main thread while the application is
// built and only read afterwards; it is not synchronised.
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/netlink/channel_settings.hpp"

namespace vumo::netlink {

// Appends a value's encoding to the buffer / decodes one value from the bytes
// of one update or message. Type-erased: the value is a std::any holding the
// registered type.
using EncodeFn = std::function<base::Result<void>(const std::any& value, std::vector<uint8_t>& out)>;
using DecodeFn = std::function<base::Result<std::any>(std::span<const uint8_t> bytes)>;

// Which side sends a message: up is client to server.
enum class MessageDirection : uint8_t { ClientToServer, ServerToClient, Bidirectional };

// Which side sends on a channel; the other side receives.
enum class ChannelSender : uint8_t { Client, Server };

struct ComponentKind {
  uint32_t number = 0;
  std::string type_name;
  std::type_index type;
  EncodeFn encode;
  DecodeFn decode;
  bool predicted = false;
  bool interpolated = false;
  std::function<std::any(const std::any& start, const std::any& end, float t)> interpolate;
};

struct MessageKind {
  uint32_t number = 0;
  std::string type_name;
  std::type_index type;
  MessageDirection direction;
  EncodeFn encode;
  DecodeFn decode;
};

struct ChannelKind {
  uint32_t number = 0;
  std::string type_name;
  ChannelSettings settings;
  // Several channels may share settings; the sender side says who writes.
  std::vector<ChannelSender> senders;
};

class ProtocolRegistry {
 public:
  ProtocolRegistry();

  // Each add returns the new kind's number; registering a type (or channel
  // name) twice is an error.
  base::Result<uint32_t> add_component(std::type_index type, std::string type_name, EncodeFn encode, DecodeFn decode);
  // Marks an already registered component for prediction / interpolation.
  base::Result<void> set_predicted(std::type_index type);
  base::Result<void> set_interpolated(std::type_index type,
                                      std::function<std::any(const std::any&, const std::any&, float)> fn);
  base::Result<uint32_t> add_message(std::type_index type, std::string type_name, MessageDirection direction,
                                     EncodeFn encode, DecodeFn decode);
  base::Result<uint32_t> add_channel(std::string type_name, ChannelSettings settings);
  // Declares who sends on a registered channel (the other side receives).
  base::Result<void> add_channel_direction(std::string_view type_name, ChannelSender sender);

  const std::vector<ComponentKind>& components() const { return components_; }
  const std::vector<MessageKind>& messages() const { return messages_; }
  const std::vector<ChannelKind>& channels() const { return channels_; }

  const ComponentKind* component(std::type_index type) const;
  const MessageKind* message(std::type_index type) const;
  const MessageKind* message_by_number(uint64_t number) const;
  const ChannelKind* channel(std::string_view type_name) const;

  // SHA-256 over every registration in order (its category, number and full
  // type name), as 64 lowercase hex characters.
  const std::string& fingerprint() const { return fingerprint_hex_; }
  // Refuses a peer whose fingerprint differs: "protocol doesn't match".
  base::Result<void> check_peer(std::string_view peer_fingerprint) const;

 private:
  void fold(std::string_view category, uint32_t number, std::string_view name);

  std::vector<ComponentKind> components_;
  std::vector<MessageKind> messages_;
  std::vector<ChannelKind> channels_;
  std::string transcript_;  // every registration in order; the fingerprint's input
  std::string fingerprint_hex_;
};

}  // namespace vumo::netlink
