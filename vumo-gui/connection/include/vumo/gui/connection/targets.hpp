#pragma once
// Connect targets and engine API keys: registry entries and environment
// variables turned into targets, the first target of a run, the bearer key
// of a swarm's engine, and the two records every connection sets for the
// rest of the client (EngineApi, ConnectedSpawnTarget).
//
// A registry entry's api_key lives in EngineApi only: the process
// environment is never changed, so no other swarm's engine and no child
// process is handed it.

#include <optional>
#include <string>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/box_sessions.hpp"
#include "vumo/gui/connection/local_config.hpp"
#include "vumo/gui/connection/swarm_store.hpp"

namespace vumo::gui::connection {

using common::ConnectTarget;
using common::LocalTarget;
using common::RemoteTarget;

enum class KeySource : uint8_t { EnvKey, Session, ConfigKey, EntryKey };
std::string_view key_source_name(KeySource source);  // "env-key", "session", "config-key", "entry-key"

// World resource, set by every connection and cleared when its link goes.
struct EngineApiTarget {
  std::string base_url;  // without trailing "/"
  std::string api_key;
  KeySource key_source = KeySource::ConfigKey;
  bool operator==(const EngineApiTarget&) const = default;
};
struct EngineApi {
  std::optional<EngineApiTarget> target;
};

// World resource: the engine locally hosted agents are given.
struct ConnectedSpawnTarget {
  std::string engine_url;  // without trailing "/"
  std::optional<std::string> data_dir;
  bool operator==(const ConnectedSpawnTarget&) const = default;
};

// The client's configuration: config.toml of its data directory; none when
// it cannot be resolved or read.
std::optional<LocalConfig> client_config();
std::optional<std::string> client_data_dir();

LocalTarget default_local_target(const std::string& name);
base::Result<ConnectTarget> connect_request_for_entry(const SwarmRecord& entry);
std::optional<ConnectTarget> swarm_connect_target(const SwarmStore& store, const std::string& name);
// VUMO_CONNECT_URL (kept as the registry's "remote" entry), VUMO_ENGINE_BIND,
// the most recently connected registry entry, the default local swarm.
ConnectTarget initial_connect_target(const SwarmStore& store, const base::Log& log);

// The bearer for swarm `name` short of its box session (a caller asks
// box_session_for first): VUMO_API_KEY, the entry's api_key, the api_key of
// config.toml in the entry's data directory or the client's.
std::optional<std::string> engine_api_key_without_session(const SessionSources& sources, const std::string& name);

// Where and with what the engine API of `target` is called; `session` is
// the target's box session as box_session_for gave it.
std::optional<EngineApiTarget> engine_api_for_target(const SessionSources& sources, const ConnectTarget& target,
                                                     const std::optional<std::string>& session);
ConnectedSpawnTarget spawn_target_for(const ConnectTarget& target);

// "host:port" of a local target's HTTP API.
std::string webhook_host(const LocalTarget& target);

}  // namespace vumo::gui::connection
