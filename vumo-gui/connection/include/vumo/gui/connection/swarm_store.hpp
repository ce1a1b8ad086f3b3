#pragma once
// What the connection code reads from and writes to the swarm registry
// (swarms.toml), behind a few functions so that the rules here do not depend
// on how the registry file is kept, and tests hand in a registry of their own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::connection {

using SwarmRecord = files::SwarmEntry;

struct SwarmStore {
  // The entries in the file's order.
  std::function<std::vector<SwarmRecord>()> load;
  // Replaces the first entry of the record's name as a whole, else appends.
  std::function<base::Result<void>(const SwarmRecord&)> upsert;
  // Stores a session on the first entry of the name (a remote entry is
  // appended when none has it); the same session again changes nothing.
  std::function<base::Result<void>(const std::string& name, const std::string& session)> remember_session;
  // Sets a local entry's engine bind, HTTP bind and data directory (appends
  // a local entry when none has the name).
  std::function<base::Result<void>(const std::string& name, const std::string& engine_bind,
                                   const std::string& webhook_bind, const std::string& data_dir)>
      record_local_binds;
  // Stamps the entry as connected now (a failed save is dropped).
  std::function<void(const std::string& name)> touch_last_connected;
};

// The client's registry: `file`, every change one edit under its lock. The
// functions hold the file, so the connect workers that call them share it.
SwarmStore registry_store(std::shared_ptr<files::SwarmRegistryFile> file);

// The first entry of `name`.
std::optional<SwarmRecord> find_swarm(const std::vector<SwarmRecord>& records, const std::string& name);

}  // namespace vumo::gui::connection
