#pragma once
// The engine's three keys and where they come from: an environment variable,
// then `config.toml` of the data directory, then a freshly generated key that
// is written back so the next start finds it.
//
// - Vault secret key (32 bytes): seals the store's secrets. A configured key is
//   never replaced, and a new one is made only for a store without sealed
//   secrets; when no trustworthy key can be had (config.toml unreadable,
//   configured key malformed, key missing beside sealed secrets, generated key
//   not saved) the resolution says so and the engine runs without its store
//   rather than seal secrets under a key it would lose or mix up.
// - Netcode key (32 bytes): seals the connect tokens the engine mints for its
//   links. Clients never hold it, so an engine without one generates its own
//   and saves it; the legacy development key is used only by a local engine
//   whose setting asks for it (see requested_legacy_netcode_key).
// - Prompt API key (text): bearer key of the HTTP API; empty = API disabled.
//
// A config.toml that exists but cannot be read or parsed is reported loudly
// and never written: its defaults apply for this start only.
//
// Key material never reaches a log line: fingerprints are a prefix of the
// key's SHA-256, not characters of the key.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/core/config.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::engine::startup {

using Key32 = std::array<uint8_t, 32>;

// Fills `out` from the operating system's random source; false on failure.
using RandomSource = std::function<bool(std::span<uint8_t> out)>;
bool os_random(std::span<uint8_t> out);

// Writes config.toml with a generated key in it.
using ConfigSaver = std::function<base::Result<void>(const core::DataDir&, const core::VumoConfig&)>;

// Whether the data directory's store already holds sealed secrets; an error
// means that could not be found out.
using SealedSecretsProbe = std::function<base::Result<bool>(const core::DataDir&)>;
base::Result<bool> store_has_sealed_secrets(const core::DataDir& dir);

// Where the resolvers log, draw randomness, save and look into the store
// (tests replace them).
struct KeyContext {
  LogFn log = log_to_stderr;
  RandomSource random = os_random;
  ConfigSaver save = core::save_config;
  SealedSecretsProbe sealed_secrets = store_has_sealed_secrets;
};

// The environment variables read here.
inline constexpr const char* kSecretKeyEnv = "VUMO_SECRET_KEY";
inline constexpr const char* kNetcodeKeyEnv = "VUMO_NETCODE_KEY";
inline constexpr const char* kApiKeyEnv = "VUMO_API_KEY";
inline constexpr const char* kLegacyNetcodeKeyEnv = "VUMO_LEGACY_NETCODE_KEY";
// The config.toml key of the legacy development key setting.
inline constexpr const char* kLegacyNetcodeKeyField = "legacy_netcode_key";
// The setting's value that asks for the built-in default.
inline constexpr const char* kLegacyNetcodeKeyBuiltin = "builtin";

// The value of an environment variable; none when unset, empty or not valid
// UTF-8.
std::optional<std::string> env_text(const char* name);

// Trims surrounding whitespace, then exactly 64 hex digits (either case).
std::optional<Key32> parse_hex_key32(std::string_view text);

// 8 lowercase hex characters of the SHA-256 of the key (bytes, or text for the
// prompt API key); shown followed by "…".
using net::key_fingerprint;
using runtime::principals::text_key_fingerprint;

// The built-in default of the legacy development key.
extern const Key32 kDefaultLegacyNetcodeKey;
// The legacy development key when a setting asks for it: VUMO_LEGACY_NETCODE_KEY,
// else `legacy_netcode_key` of config.toml. A value is a key (64 hex digits,
// nothing trimmed) or "builtin" for the built-in default; any other value is
// logged and skipped. None: nobody asked, and the engine uses a key of its own.
std::optional<Key32> requested_legacy_netcode_key(const KeyContext& ctx = {});

struct VaultKeyResolution {
  // None: no key the store may be opened with; `refusal` says why.
  std::optional<Key32> key;
  std::string refusal;
  // False for a key made up for this start only (no data directory to keep
  // it in): nothing that must outlive the run may be sealed with it.
  bool lasting = true;
};

// Fails only when a key must be generated and the random source fails; the
// error is the fatal line the engine stops with.
base::Result<VaultKeyResolution> resolve_vault_secret_key(const KeyContext& ctx = {});
// Fails only when a key must be generated (none configured, no legacy key
// asked for, or a configured one that is malformed) and the random source
// fails. A generated key is saved to config.toml when the file may be
// written; an unsaved one serves this start only.
base::Result<Key32> resolve_netcode_key(const KeyContext& ctx = {});
// Empty text when the prompt API is disabled.
std::string resolve_prompt_api_key(const KeyContext& ctx = {});

}  // namespace vumo::engine::startup
