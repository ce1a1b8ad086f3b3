#pragma once
// What the connection code reads from and writes to the swarm registry
// (swarms.toml), behind a few functions so that the rules here do not depend
// on how the registry file is kept, and tests hand in a registry of their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::connection {

// The fields of a registry entry the connection code reads.
struct SwarmRecord {
  std::string name;
  bool remote = false;
  std::optional<std::string> url;
  std::optional<std::string> api_key;
  std::optional<std::string> data_dir;
  std::optional<std::string> engine_bind;
  std::optional<std::string> webhook_bind;
  std::optional<std::string> session_token;
  std::optional<std::string> superseded_by;
  uint64_t last_connected_epoch = 0;
};

struct SwarmStore {
  // The entries in the file's order.
  std::function<std::vector<SwarmRecord>()> load;
  // Replaces the first entry of the record's name as a whole, else appends.
  std::function<base::Result<void>(const SwarmRecord&)> upsert;
  // Stores a session on the first entry of the name (a remote entry is
  // appended when none has it); the same session again changes nothing.
  std::function<base::Result<void>(const std::string& name, const std::string& session)> remember_session;
};

// The client's registry.
SwarmStore registry_store();

// The first entry of `name`.
std::optional<SwarmRecord> find_swarm(const std::vector<SwarmRecord>& records, const std::string& name);

}  // namespace vumo::gui::connection
