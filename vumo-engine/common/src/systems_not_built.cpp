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
      // Sessions and delivery
      "publish_email_tools",
  };
  return names;
}

}  // namespace vumo::engine
