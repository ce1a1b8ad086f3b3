#include "vumo/gui/connection/targets.hpp"

#include "vumo/core/data_dir.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/connection/local_config.hpp"
#include "vumo/gui/connection/text.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::gui::connection {
namespace {

constexpr const char* kDefaultWebhook = "127.0.0.1:7777";
constexpr const char* kDefaultEngine = "127.0.0.1:5000";

std::optional<std::string> parsed_addr(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto addr = net::parse_socket_addr(*text);
  if (!addr) return std::nullopt;
  return addr->to_string();
}

// A key is taken only from a private file (the same rule as the dial's).
std::optional<std::string> config_api_key(const std::string& dir) {
  auto config = read_private_config(std::filesystem::path(dir) / "config.toml");
  if (!config || !config->api_key || config->api_key->empty()) return std::nullopt;
  return config->api_key;
}

// VUMO_ENGINE_BIND, else the configuration's, else 127.0.0.1:5000.
std::string engine_bind_of(const std::optional<LocalConfig>& config) {
  std::optional<std::string_view> configured;
  if (config && config->engine_bind) configured = *config->engine_bind;
  return net::engine_bind_addr(configured).to_string();
}

}  // namespace

std::string_view key_source_name(KeySource source) {
  switch (source) {
    case KeySource::EnvKey:
      return "env-key";
    case KeySource::Session:
      return "session";
    case KeySource::ConfigKey:
      return "config-key";
    case KeySource::EntryKey:
      return "entry-key";
  }
  return "config-key";
}

std::optional<std::string> client_data_dir() {
  auto dir = core::resolve_data_dir();
  if (!dir) return std::nullopt;
  return dir->root.string();
}

std::optional<LocalConfig> client_config() {
  auto dir = client_data_dir();
  if (!dir) return std::nullopt;
  auto config = read_config_file(std::filesystem::path(*dir) / "config.toml");
  if (!config) return std::nullopt;
  return *config;
}

std::string webhook_host(const LocalTarget& target) { return target.webhook_bind.value_or(kDefaultWebhook); }

LocalTarget default_local_target(const std::string& name) {
  auto config = client_config();
  LocalTarget t;
  t.name = name;
  t.engine_bind = engine_bind_of(config);
  t.webhook_bind = (config ? parsed_addr(config->webhook_bind) : std::nullopt).value_or(kDefaultWebhook);
  t.data_dir = client_data_dir();
  return t;
}

base::Result<ConnectTarget> connect_request_for_entry(const SwarmRecord& entry) {
  if (entry.kind == files::SwarmKind::Remote) {
    if (!entry.url) return base::Err("remote swarm '{}' has no url", entry.name);
    return ConnectTarget{RemoteTarget{entry.name, *entry.url, false}};
  }
  if (!entry.engine_bind && entry.data_dir) {
    // A swarm of its own folder: its engine's configuration, not the client's.
    auto config = read_config_file(std::filesystem::path(*entry.data_dir) / "config.toml");
    std::optional<LocalConfig> own = config ? std::optional<LocalConfig>(*config) : std::nullopt;
    LocalTarget t;
    t.name = entry.name;
    t.data_dir = entry.data_dir;
    t.engine_bind = (own ? parsed_addr(own->engine_bind) : std::nullopt).value_or(kDefaultEngine);
    t.webhook_bind = parsed_addr(entry.webhook_bind);
    if (!t.webhook_bind && own) t.webhook_bind = parsed_addr(own->webhook_bind);
    return ConnectTarget{std::move(t)};
  }
  if (!entry.engine_bind) return ConnectTarget{default_local_target(entry.name)};
  auto bind = net::parse_socket_addr(*entry.engine_bind);
  if (!bind) return base::Err("local swarm '{}' bad engine_bind: {}", entry.name, bind.error());
  return ConnectTarget{
      LocalTarget{entry.name, entry.data_dir, bind->to_string(), parsed_addr(entry.webhook_bind), false}};
}

std::optional<ConnectTarget> swarm_connect_target(const SwarmStore& store, const std::string& name) {
  if (name.empty() || !store.load) return std::nullopt;
  auto entry = find_swarm(store.load(), name);
  if (!entry) return std::nullopt;
  auto target = connect_request_for_entry(*entry);
  if (!target) return std::nullopt;
  return *target;
}

ConnectTarget initial_connect_target(const SwarmStore& store, const base::Log& log) {
  if (auto url = common::env_text("VUMO_CONNECT_URL")) {
    SwarmRecord entry;
    entry.name = "remote";
    entry.kind = files::SwarmKind::Remote;
    entry.url = *url;
    entry.api_key = common::env_text("VUMO_API_KEY");
    if (store.upsert) (void)store.upsert(entry);
    return RemoteTarget{"remote", *url, true};
  }
  if (common::env_text("VUMO_ENGINE_BIND")) {
    auto config = client_config();
    LocalTarget t;
    t.name = "local";
    t.engine_bind = engine_bind_of(config);
    // The HTTP API of the engine named by the variable is the one its
    // configuration (the client's data directory) gives.
    if (config) t.webhook_bind = parsed_addr(config->webhook_bind);
    t.attach_only = true;
    return t;
  }
  const std::vector<SwarmRecord> records = store.load ? store.load() : std::vector<SwarmRecord>{};
  const SwarmRecord* best = nullptr;
  for (const auto& r : records) {
    if (r.last_connected_epoch == 0) continue;
    if (r.kind == files::SwarmKind::Remote && !r.url) continue;
    if (best == nullptr || r.last_connected_epoch >= best->last_connected_epoch) best = &r;
  }
  if (best == nullptr) {
    log.info("[gui] no previously-connected swarm \u2014 spawning the default local");
    return default_local_target("local");
  }
  auto entry = find_swarm(records, best->name);
  auto target = connect_request_for_entry(*entry);
  if (!target) {
    log.info("[gui] most-recent swarm '{}' did not resolve \u2014 spawning the default local", best->name);
    return default_local_target("local");
  }
  log.info("[gui] auto-connecting to most-recent swarm '{}'", best->name);
  return *target;
}

std::optional<std::string> engine_api_key_without_session(const SessionSources& sources, const std::string& name) {
  if (auto key = common::env_text("VUMO_API_KEY")) return key;
  auto entry = sources.store.load ? find_swarm(sources.store.load(), name) : std::nullopt;
  if (!entry) return std::nullopt;
  if (entry->api_key) return entry->api_key;
  if (entry->data_dir) {
    if (auto key = config_api_key(*entry->data_dir)) return key;
    if (auto dir = client_data_dir()) return config_api_key(*dir);
  }
  return std::nullopt;
}

std::optional<EngineApiTarget> engine_api_for_target(const SessionSources& sources, const ConnectTarget& target,
                                                     const std::optional<std::string>& session) {
  if (const auto* remote = std::get_if<RemoteTarget>(&target)) {
    const std::string base(strip_trailing_slashes(remote->url));
    if (auto key = common::env_text("VUMO_API_KEY")) return EngineApiTarget{base, *key, KeySource::EnvKey};
    if (!base.empty() && session) return EngineApiTarget{base, *session, KeySource::Session};
    // The entry's own key: kept here, never put into the environment.
    auto entry = sources.store.load ? find_swarm(sources.store.load(), remote->name) : std::nullopt;
    if (entry && entry->api_key) return EngineApiTarget{base, *entry->api_key, KeySource::EntryKey};
    return std::nullopt;
  }
  const auto& local = std::get<LocalTarget>(target);
  auto dir = local.data_dir ? local.data_dir : client_data_dir();
  if (!dir) return std::nullopt;
  auto key = config_api_key(*dir);
  if (!key) return std::nullopt;
  return EngineApiTarget{"http://" + webhook_host(local), *key, KeySource::ConfigKey};
}

ConnectedSpawnTarget spawn_target_for(const ConnectTarget& target) {
  if (const auto* remote = std::get_if<RemoteTarget>(&target)) {
    return {std::string(strip_trailing_slashes(remote->url)), std::nullopt};
  }
  const auto& local = std::get<LocalTarget>(target);
  ConnectedSpawnTarget out{std::string(strip_trailing_slashes("http://" + webhook_host(local))), local.data_dir};
  if (!out.data_dir && local.attach_only) out.data_dir = common::env_text("VUMO_DATA_DIR");
  return out;
}

}  // namespace vumo::gui::connection
