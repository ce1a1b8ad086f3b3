#pragma once
// ChannelRegistry: the application-wide catalogue of channels. Ids follow the
// order of registration, so both programs must register the same channels in
// the same order; the running fingerprint over the names detects a mismatch.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vumo/base/result.hpp"
#include "vumo/transport/channel.hpp"
#include "vumo/transport/seahash.hpp"

namespace vumo::transport {

enum class ChannelDirection { ClientToServer, ServerToClient, Bidirectional };

class ChannelRegistry {
 public:
  // Registers a channel under its full type name. A name registered before
  // keeps its first id and settings. Fails after finish_protocol() with
  // "Tried to register type {} after the protocol was finished".
  base::Result<std::pair<ChannelKind, ChannelId>> add_channel(
      std::string_view full_name, ChannelSettings settings,
      ChannelDirection direction = ChannelDirection::Bidirectional);

  // Registers channel type C by its C::kChannelName.
  template <class C>
  base::Result<std::pair<ChannelKind, ChannelId>> add_channel_type(
      ChannelSettings settings, ChannelDirection direction = ChannelDirection::Bidirectional) {
    return add_channel(C::kChannelName, settings, direction);
  }

  const ChannelSettings* settings(ChannelKind kind) const;
  std::optional<ChannelId> id_of(ChannelKind kind) const;
  std::optional<ChannelKind> kind_of(ChannelId id) const;
  const std::string* name_of(ChannelKind kind) const;
  std::optional<ChannelDirection> direction_of(ChannelKind kind) const;

  // Channels in id order (kinds_by_id).
  const std::map<ChannelId, ChannelKind>& kinds_by_id() const { return kinds_by_id_; }
  uint16_t next_id() const { return next_id_; }

  // The running fingerprint; finishing fixes it and closes registration.
  uint64_t current_hash() const { return protocol_hasher_.finish(); }
  uint64_t finish_protocol();
  std::optional<uint64_t> finished_hash() const { return finished_hash_; }

 private:
  struct Entry {
    ChannelId id;
    std::string name;
    ChannelDirection direction;
  };
  std::map<ChannelKind, ChannelSettings> settings_by_kind_;
  std::map<ChannelKind, Entry> kinds_;
  std::map<ChannelId, ChannelKind> kinds_by_id_;
  uint32_t next_id_ = 0;
  SeaHasher protocol_hasher_;
  std::optional<uint64_t> finished_hash_;
};

}  // namespace vumo::transport
