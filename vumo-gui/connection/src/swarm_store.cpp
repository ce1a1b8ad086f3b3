#include "vumo/gui/connection/swarm_store.hpp"

namespace vumo::gui::connection {

SwarmStore registry_store(std::shared_ptr<files::SwarmRegistryFile> file) {
  SwarmStore store;
  store.load = [file] { return files::load_swarm_registry(*file).swarm; };
  store.upsert = [file](const SwarmRecord& entry) {
    return files::edit_swarm_registry(
        *file, [&](files::SwarmRegistry& registry) { return files::upsert_swarm_entry(*file, registry, entry); });
  };
  store.remember_session = [file](const std::string& name, const std::string& session) {
    return files::edit_swarm_registry(*file, [&](files::SwarmRegistry& registry) {
      return files::remember_swarm_session_token(*file, registry, name, session);
    });
  };
  store.record_local_binds = [file](const std::string& name, const std::string& engine_bind,
                                    const std::string& webhook_bind, const std::string& data_dir) {
    return files::edit_swarm_registry(*file, [&](files::SwarmRegistry& registry) {
      return files::register_local_swarm(*file, registry, name, engine_bind, webhook_bind, data_dir);
    });
  };
  store.touch_last_connected = [file](const std::string& name) {
    files::edit_swarm_registry(
        *file, [&](files::SwarmRegistry& registry) { files::mark_swarm_connected(*file, registry, name); });
  };
  return store;
}

std::optional<SwarmRecord> find_swarm(const std::vector<SwarmRecord>& records, const std::string& name) {
  for (const auto& r : records) {
    if (r.name == name) return r;
  }
  return std::nullopt;
}

}  // namespace vumo::gui::connection
