#pragma once
// VumoConfig: the record of `config.toml` at the top of a data directory.
// It holds the engine's listen addresses, its three generated keys, the public
// address clients use and the authentication switch. The record stores texts
// exactly as read; the readers of each field validate them.
//
// `api_key`, `netcode_key` and `secret_key` are secrets: never log a config
// record; save it only through save_config (owner-only file).

#include <string>
#include <string_view>
#include <tuple>

#include "vumo/core/record.hpp"

namespace vumo::core {

struct VumoConfig {
  std::string default_model;
  std::string default_working_dir;
  std::string webhook_bind = "127.0.0.1:7777";
  std::string api_key;
  std::string engine_bind = "127.0.0.1:5000";
  std::string netcode_key;
  std::string public_ws_url;
  std::string secret_key;
  bool require_auth = false;
  // The netcode key of engines without a key of their own; empty means the
  // built-in development default. Every program that must agree reads it here.
  std::string legacy_netcode_key;

  bool operator==(const VumoConfig&) const = default;
};

std::string default_webhook_bind();
std::string default_engine_bind();
// "opus", the home folder (or "~"), the two default binds, empty keys.
VumoConfig default_config();

constexpr auto record_fields(RecordTag<VumoConfig>) {
  using namespace fields;
  return std::make_tuple(required("default_model", &VumoConfig::default_model),
                         required("default_working_dir", &VumoConfig::default_working_dir),
                         defaulted("webhook_bind", &VumoConfig::webhook_bind, &default_webhook_bind),
                         defaulted("api_key", &VumoConfig::api_key),
                         defaulted("engine_bind", &VumoConfig::engine_bind, &default_engine_bind),
                         defaulted("netcode_key", &VumoConfig::netcode_key),
                         defaulted("public_ws_url", &VumoConfig::public_ws_url).alias("public_udp_addr"),
                         defaulted("secret_key", &VumoConfig::secret_key),
                         defaulted("require_auth", &VumoConfig::require_auth),
                         defaulted("legacy_netcode_key", &VumoConfig::legacy_netcode_key)
                             .skip_when(+[](const std::string& v) { return v.empty(); }));
}

// Field index of a config key (0 .. 8; `public_udp_addr` gives 6), 9 for others.
inline size_t visit_config_field(std::string_view key) { return record_field_index<VumoConfig>(key); }

// The TOML text of config.toml, keys in declaration order.
Result<std::string> serialize_config(const VumoConfig& config);
Result<VumoConfig> parse_config(std::string_view text);

}  // namespace vumo::core
