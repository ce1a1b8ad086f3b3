#include "vumo/transport/channel_registry.hpp"

namespace vumo::transport {

base::Result<std::pair<ChannelKind, ChannelId>> ChannelRegistry::add_channel(std::string_view full_name,
                                                                             ChannelSettings settings,
                                                                             ChannelDirection direction) {
  ChannelKind kind = ChannelKind::of_name(full_name);
  if (auto it = kinds_.find(kind); it != kinds_.end()) return std::pair{kind, it->second.id};
  if (finished_hash_) return base::Err("Tried to register type {} after the protocol was finished", full_name);
  if (next_id_ > 0xFFFF) return base::Err("too many channels registered (limit 65536)");
  if (settings.mode.is_reliable() &&
      !(settings.mode.reliable.resend_factor >= 0.0f && std::isfinite(settings.mode.reliable.resend_factor)))
    return base::Err("channel {} has an invalid resend factor", full_name);
  protocol_hasher_.write(full_name);
  protocol_hasher_.write_u8(0xFF);
  settings_by_kind_[kind] = settings;
  ChannelId id = ChannelId(next_id_++);
  kinds_[kind] = Entry{id, std::string(full_name), direction};
  kinds_by_id_[id] = kind;
  return std::pair{kind, id};
}

const ChannelSettings* ChannelRegistry::settings(ChannelKind kind) const {
  auto it = settings_by_kind_.find(kind);
  return it == settings_by_kind_.end() ? nullptr : &it->second;
}

std::optional<ChannelId> ChannelRegistry::id_of(ChannelKind kind) const {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) return std::nullopt;
  return it->second.id;
}

std::optional<ChannelKind> ChannelRegistry::kind_of(ChannelId id) const {
  auto it = kinds_by_id_.find(id);
  if (it == kinds_by_id_.end()) return std::nullopt;
  return it->second;
}

const std::string* ChannelRegistry::name_of(ChannelKind kind) const {
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? nullptr : &it->second.name;
}

std::optional<ChannelDirection> ChannelRegistry::direction_of(ChannelKind kind) const {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) return std::nullopt;
  return it->second.direction;
}

uint64_t ChannelRegistry::finish_protocol() {
  if (!finished_hash_) finished_hash_ = protocol_hasher_.finish();
  return *finished_hash_;
}

}  // namespace vumo::transport
