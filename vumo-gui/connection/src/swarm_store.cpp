#include "vumo/gui/connection/swarm_store.hpp"

namespace vumo::gui::connection {

SwarmStore registry_store() {
  SwarmStore store;
  store.load = [] { return files::load_swarm_registry().swarm; };
  store.upsert = [](const SwarmRecord& entry) {
    return files::edit_swarm_registry(
        [&](files::SwarmRegistry& registry) { return files::upsert_swarm_entry(registry, entry); });
  };
  store.remember_session = [](const std::string& name, const std::string& session) {
    return files::edit_swarm_registry(
        [&](files::SwarmRegistry& registry) { return files::remember_swarm_session_token(registry, name, session); });
  };
  store.record_local_binds = [](const std::string& name, const std::string& engine_bind,
                                const std::string& webhook_bind, const std::string& data_dir) {
    return files::edit_swarm_registry([&](files::SwarmRegistry& registry) {
      return files::register_local_swarm(registry, name, engine_bind, webhook_bind, data_dir);
    });
  };
  store.touch_last_connected = [](const std::string& name) {
    files::edit_swarm_registry([&](files::SwarmRegistry& registry) { files::mark_swarm_connected(registry, name); });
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
