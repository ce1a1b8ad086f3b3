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
  // Asks a local engine without a netcode key of its own to use a legacy
  // development key: a 64-hex key, or "builtin" for the built-in value.
  // Empty asks for none: the engine generates and saves its own key.
  std::string legacy_netcode_key;

  bool operator==(const VumoConfig&) const = default;
};

std::string default_webhook_bind();
std::string default_engine_bind();
// "opus", the home folder (or "~"), the two default binds, empty keys.
VumoConfig default_config();

VUMO_FIELDS_OF(VumoConfig, r, v("default_model", r.default_model, fields::required());
               v("default_working_dir", r.default_working_dir, fields::required());
               v("webhook_bind", r.webhook_bind, fields::defaulted(&default_webhook_bind));
               v("api_key", r.api_key, fields::defaulted());
               v("engine_bind", r.engine_bind, fields::defaulted(&default_engine_bind));
               v("netcode_key", r.netcode_key, fields::defaulted());
               v("public_ws_url", r.public_ws_url, fields::defaulted().alias("public_udp_addr"));
               v("secret_key", r.secret_key, fields::defaulted());
               v("require_auth", r.require_auth, fields::defaulted());
               v("legacy_netcode_key", r.legacy_netcode_key,
                 fields::defaulted().skip_when([](const std::string& key) { return key.empty(); }));)

// Field index of a config key (0 .. 8; `public_udp_addr` gives 6), 9 for others.
inline size_t visit_config_field(std::string_view key) { return record_field_index<VumoConfig>(key); }

// The TOML text of config.toml, keys in declaration order.
Result<std::string> serialize_config(const VumoConfig& config);
Result<VumoConfig> parse_config(std::string_view text);

}  // namespace vumo::core
