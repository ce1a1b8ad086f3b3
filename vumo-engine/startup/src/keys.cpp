#include "vumo/engine/startup/keys.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "vumo/base/encoding.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/config.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/engine/store/vault.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::engine::startup {

namespace fs = std::filesystem;

// "vumo-legacy-development-netcode!" — the value every program built before the
// key became a setting used; keep it so old clients and engines still agree.
const Key32 kDefaultLegacyNetcodeKey = {0x76, 0x75, 0x6d, 0x6f, 0x2d, 0x6c, 0x65, 0x67, 0x61, 0x63, 0x79,
                                        0x2d, 0x64, 0x65, 0x76, 0x65, 0x6c, 0x6f, 0x70, 0x6d, 0x65, 0x6e,
                                        0x74, 0x2d, 0x6e, 0x65, 0x74, 0x63, 0x6f, 0x64, 0x65, 0x21};

bool os_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Set, not empty and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  auto v = base::env_text(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<Key32> parse_hex_key32(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return net::parse_hex_key(text);
}

base::Result<bool> store_has_sealed_secrets(const core::DataDir& dir) {
  return store::store_holds_sealed_secrets(dir.root);
}

namespace {

void log_line(const KeyContext& ctx, LogLevel level, std::string_view line) { ctx.log(level, line); }

// config.toml as the resolvers see it. `may_save` is false when the file
// exists but could not be read or parsed: then it is never written.
struct KeyConfig {
  core::VumoConfig config = core::default_config();
  bool may_save = true;
  std::string unreadable;  // the load error when !may_save
};

KeyConfig read_key_config(const core::DataDir& dir, const KeyContext& ctx) {
  KeyConfig out;
  std::error_code ec;
  bool exists = fs::exists(core::config_path(dir), ec);
  if (!exists && !ec) return out;  // missing: defaults, and a generated key makes the file
  auto loaded = core::load_config(dir);
  if (loaded) {
    out.config = std::move(*loaded);
    return out;
  }
  out.may_save = false;
  out.unreadable = loaded.error();
  log_line(ctx, LogLevel::kError,
           fmt::format("[engine] config.toml exists but cannot be used ({}) — using defaults for this start; "
                       "the file is left untouched and no key is written into it. Fix the file.",
                       loaded.error()));
  return out;
}

}  // namespace

namespace {

base::Result<void> save_generated(const core::DataDir& dir, const KeyConfig& kc, const KeyContext& ctx) {
  if (!kc.may_save) return base::Err("config.toml is unreadable ({}) and is left as it is", kc.unreadable);
  return ctx.save(dir, kc.config);
}

}  // namespace

namespace {

// One source of the legacy setting: a 64-hex key, or the word asking for the
// built-in default. Anything else asks for nothing and says so.
std::optional<Key32> legacy_setting(const KeyContext& ctx, std::string_view value, std::string_view source) {
  if (value == kLegacyNetcodeKeyBuiltin) return kDefaultLegacyNetcodeKey;
  if (auto key = net::parse_hex_key(value)) return *key;
  log_line(ctx, LogLevel::kError,
           fmt::format("[engine] {} is neither a 64-hex key nor \"{}\"; ignored", source, kLegacyNetcodeKeyBuiltin));
  return std::nullopt;
}

// `config` is config.toml as already read, or none to read it here.
std::optional<Key32> legacy_request(const KeyContext& ctx, const core::VumoConfig* config) {
  if (auto env = env_text(kLegacyNetcodeKeyEnv)) {
    if (auto key = legacy_setting(ctx, *env, kLegacyNetcodeKeyEnv)) return key;
  }
  std::optional<core::VumoConfig> loaded;
  if (config == nullptr) {
    if (auto dir = core::resolve_data_dir()) {
      if (auto read = core::load_config(*dir)) loaded = std::move(*read);
    }
    config = loaded ? &*loaded : nullptr;
  }
  if (config == nullptr || config->legacy_netcode_key.empty()) return std::nullopt;
  return legacy_setting(ctx, config->legacy_netcode_key, fmt::format("config.toml {}", kLegacyNetcodeKeyField));
}

// A key for this start only, when the one that should be used cannot be
// had or kept; never the built-in value, which anyone could know.
base::Result<Key32> ephemeral_netcode_key(const KeyContext& ctx) {
  Key32 key{};
  if (!ctx.random(key)) {
    return base::Err("[engine] OS RNG unavailable — refusing to run on the legacy netcode key");
  }
  return key;
}

}  // namespace

std::optional<Key32> requested_legacy_netcode_key(const KeyContext& ctx) { return legacy_request(ctx, nullptr); }

base::Result<VaultKeyResolution> resolve_vault_secret_key(const KeyContext& ctx) {
  if (auto env = env_text(kSecretKeyEnv)) {
    if (auto key = parse_hex_key32(*env)) {
      log_line(ctx, LogLevel::kInfo, fmt::format("[engine] vault secret key from {} env", kSecretKeyEnv));
      return VaultKeyResolution{*key, {}};
    }
    log_line(ctx, LogLevel::kError, fmt::format("[engine] {} is not a valid 64-hex key; trying config", kSecretKeyEnv));
  }

  auto dir = core::resolve_data_dir();
  if (!dir) {
    log_line(ctx, LogLevel::kError,
             fmt::format("[engine] could not init data dir for secret key ({}) — generating ephemeral "
                         "(secrets will NOT survive restart)",
                         dir.error()));
    Key32 key{};
    if (!ctx.random(key)) return base::Err("OS RNG unavailable");
    return VaultKeyResolution{key, {}, false};
  }

  KeyConfig kc = read_key_config(*dir, ctx);
  if (!kc.may_save) {
    // The file may well hold the real key: a guessed one would seal new
    // secrets that the real key cannot open, and the other way round.
    return VaultKeyResolution{
        std::nullopt,
        fmt::format("config.toml unreadable ({}) — vault key unknown, refusing to guess one", kc.unreadable)};
  }
  if (!kc.config.secret_key.empty()) {
    if (auto key = parse_hex_key32(kc.config.secret_key)) return VaultKeyResolution{*key, {}};
    log_line(ctx, LogLevel::kError,
             "[engine] config.toml secret_key is not valid 64-hex — REFUSING to silently rotate (would orphan "
             "existing secrets); generating a NEW key would lose them. Fix or clear the field.");
    return VaultKeyResolution{std::nullopt, "config.toml secret_key is not valid 64-hex"};
  }

  // A new key could never open what an old one sealed: make one only for a
  // store that holds no sealed secret, and refuse when that is not known.
  auto sealed = ctx.sealed_secrets ? ctx.sealed_secrets(*dir) : base::Result<bool>(false);
  if (!sealed) {
    log_line(ctx, LogLevel::kError,
             fmt::format("[engine] config.toml has no secret_key and the store could not be checked for sealed "
                         "secrets ({}) — REFUSING to generate a new vault key; running WITHOUT the store",
                         sealed.error()));
    return VaultKeyResolution{std::nullopt, "no vault key, and the store could not be checked for sealed secrets"};
  }
  if (*sealed) {
    log_line(ctx, LogLevel::kError,
             "[engine] config.toml has no secret_key but the store holds sealed secrets — REFUSING to generate a "
             "new vault key (it could never open them); running WITHOUT the store. Restore the old secret_key in "
             "config.toml (or set VUMO_SECRET_KEY).");
    return VaultKeyResolution{std::nullopt, "no vault key for the sealed secrets in the store"};
  }

  Key32 key{};
  if (!ctx.random(key)) {
    return base::Err("[engine] OS RNG unavailable — refusing to run a vault on a predictable key");
  }
  std::string hex = net::format_hex_key(key);
  kc.config.secret_key = hex;
  if (auto saved = save_generated(*dir, kc, ctx); !saved) {
    log_line(ctx, LogLevel::kError, fmt::format("[engine] could not save generated secret key: {}", saved.error()));
    log_line(ctx, LogLevel::kError,
             "[engine] the unsaved vault key is not used: running WITHOUT the store so no secret is sealed "
             "under a key that is gone at the next start");
    return VaultKeyResolution{std::nullopt, "generated vault secret key could not be saved"};
  }
  log_line(ctx, LogLevel::kInfo,
           fmt::format("[engine] generated vault secret key ({}…) — saved to config.toml", key_fingerprint(key)));
  return VaultKeyResolution{key, {}};
}

base::Result<Key32> resolve_netcode_key(const KeyContext& ctx) {
  if (auto env = env_text(kNetcodeKeyEnv)) {
    if (auto key = net::parse_hex_key(*env)) {
      log_line(ctx, LogLevel::kInfo, fmt::format("[engine] netcode key from {} env", kNetcodeKeyEnv));
      return *key;
    }
    log_line(ctx, LogLevel::kError,
             fmt::format("[engine] {} is not a valid 64-hex netcode key; trying config", kNetcodeKeyEnv));
  }

  // Clients get tokens minted here and never need the key, so an engine
  // without one makes its own; a built-in value would let anyone who knows
  // it mint tokens for any client id. Only an explicit setting asks for it.
  auto dir = core::resolve_data_dir();
  if (!dir) {
    if (auto legacy = legacy_request(ctx, nullptr)) {
      log_line(
          ctx, LogLevel::kError,
          fmt::format("[engine] could not init data dir for netcode key ({}) — using the legacy dev key", dir.error()));
      return *legacy;
    }
    log_line(ctx, LogLevel::kError,
             fmt::format("[engine] could not init data dir for netcode key ({}) — using a random key for this "
                         "start (tokens minted now will not survive a restart)",
                         dir.error()));
    return ephemeral_netcode_key(ctx);
  }

  KeyConfig kc = read_key_config(*dir, ctx);
  const bool local = kc.config.public_ws_url.empty();
  if (!kc.config.netcode_key.empty()) {
    if (auto key = net::parse_hex_key(kc.config.netcode_key)) return *key;
    if (auto legacy = local ? legacy_request(ctx, &kc.config) : std::nullopt) {
      log_line(ctx, LogLevel::kError,
               "[engine] config.toml netcode_key is not a valid 64-hex key; using the legacy dev key");
      return *legacy;
    }
    // The operator's value stays for them to fix; this start gets a key of
    // its own instead of one anyone could know.
    log_line(ctx, LogLevel::kError,
             "[engine] config.toml netcode_key is not a valid 64-hex key; using a random key for this start "
             "(the field is left as it is)");
    return ephemeral_netcode_key(ctx);
  }
  // A public engine always has a key of its own, whatever the setting says.
  if (local) {
    if (auto legacy = legacy_request(ctx, &kc.config)) {
      log_line(ctx, LogLevel::kInfo,
               fmt::format("[engine] netcode key: the legacy dev key, as {} or config.toml {} asks",
                           kLegacyNetcodeKeyEnv, kLegacyNetcodeKeyField));
      return *legacy;
    }
  }

  Key32 key{};
  if (!ctx.random(key)) {
    return base::Err(local ? "[engine] OS RNG unavailable — refusing to run on the legacy netcode key"
                           : "[engine] OS RNG unavailable — refusing to run a public engine on the legacy netcode key");
  }
  kc.config.netcode_key = net::format_hex_key(key);
  if (auto saved = save_generated(*dir, kc, ctx); !saved) {
    log_line(ctx, LogLevel::kError, fmt::format("[engine] could not save generated netcode key: {}", saved.error()));
  } else {
    log_line(ctx, LogLevel::kInfo,
             fmt::format("[engine] generated netcode key ({}…) — saved to config.toml", key_fingerprint(key)));
  }
  return key;
}

std::string resolve_prompt_api_key(const KeyContext& ctx) {
  if (auto env = env_text(kApiKeyEnv)) {
    log_line(ctx, LogLevel::kInfo, fmt::format("[engine] prompt API key from {} env", kApiKeyEnv));
    return *env;
  }
  auto dir = core::resolve_data_dir();
  if (!dir) {
    log_line(ctx, LogLevel::kError,
             fmt::format("[engine] could not init data dir for API key ({}) — prompt API disabled", dir.error()));
    return {};
  }
  KeyConfig kc = read_key_config(*dir, ctx);
  if (!kc.config.api_key.empty()) return kc.config.api_key;

  std::array<uint8_t, 16> raw{};
  if (!ctx.random(raw)) {
    log_line(ctx, LogLevel::kError, "[engine] random device unreadable — no prompt API key, prompt API disabled");
    return {};
  }
  std::string key = base::to_hex(raw);
  kc.config.api_key = key;
  if (auto saved = save_generated(*dir, kc, ctx); !saved) {
    log_line(ctx, LogLevel::kError, fmt::format("[engine] could not save generated API key: {}", saved.error()));
  } else {
    log_line(
        ctx, LogLevel::kInfo,
        fmt::format("[engine] generated prompt API key (api:{}…) — saved to config.toml", text_key_fingerprint(key)));
  }
  return key;
}

}  // namespace vumo::engine::startup
