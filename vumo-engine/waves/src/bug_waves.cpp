#include "vumo/engine/waves/bug_waves.hpp"

namespace vumo::engine::waves {

void provide_wave_systems(SystemTable& table) {
  table.provide_fn("spawn_wave_scoreboard", spawn_wave_scoreboard);
  table.provide_fn("tick_wave_director", tick_wave_director);
  table.provide_fn("tick_bugs", tick_bugs);
  table.provide_fn("relay_shots", relay_shots);
  table.provide_fn("sync_health_entities", sync_health_entities);
  table.provide_fn("respawn_dead", respawn_dead);
}

}  // namespace vumo::engine::waves
