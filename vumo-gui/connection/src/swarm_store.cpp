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
  return store;
}

std::optional<SwarmRecord> find_swarm(const std::vector<SwarmRecord>& records, const std::string& name) {
  for (const auto& r : records) {
    if (r.name == name) return r;
  }
  return std::nullopt;
}

}  // namespace vumo::gui::connection
