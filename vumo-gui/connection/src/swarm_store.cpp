#include "vumo/gui/connection/swarm_store.hpp"

namespace vumo::gui::connection {

SwarmStore registry_store() {
  // Until the registry file is part of the build the client knows no swarms
  // and keeps nothing: every first connection comes from the environment or
  // is the default local swarm.
  SwarmStore store;
  store.load = [] { return std::vector<SwarmRecord>{}; };
  store.upsert = [](const SwarmRecord&) -> base::Result<void> { return base::Ok(); };
  store.remember_session = [](const std::string&, const std::string&) -> base::Result<void> { return base::Ok(); };
  return store;
}

std::optional<SwarmRecord> find_swarm(const std::vector<SwarmRecord>& records, const std::string& name) {
  for (const auto& r : records) {
    if (r.name == name) return r;
  }
  return std::nullopt;
}

}  // namespace vumo::gui::connection
