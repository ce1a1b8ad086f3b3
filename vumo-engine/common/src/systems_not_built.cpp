#include "vumo/engine/common/systems_not_built.hpp"

namespace vumo::engine {

const std::set<std::string>& systems_not_built_yet() {
  static const std::set<std::string> names = {
      // ES drive
      "es_visuals",
      // Chain and agents
      "relay_shots",
      // The bug-wave game
      "sync_health_entities", "respawn_dead", "spawn_wave_scoreboard", "tick_wave_director", "tick_bugs",
      // Runtime drains and publishers
      "push_cloud_context", "reconcile_cloud_bodies",
      // Sessions and delivery
      "publish_email_tools",
      // Run conditions
      "reconcile_should_run",
  };
  return names;
}

}  // namespace vumo::engine
