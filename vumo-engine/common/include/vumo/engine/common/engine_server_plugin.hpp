#pragma once
// EngineServerPlugin: registers the board, its event chain, client sessions
// and presence, the bug-wave game, the ES drive, the script host and a few
// agent systems, with their schedules, ordering and `replay_finished` gating.
// It only registers; what each system does is its owner's.
//
// Update order it fixes:
//   es_topology_recognize, es_topology_watch -> es_drive -> es_visuals
//   track_live_avatars -> reconcile_sleeping_avatars -> flush_presence_roster
//   replay_chain_events -> apply_commands -> autostart_placed_tui_agents
// Gated by replay_finished: apply_commands, autostart_placed_tui_agents,
// poll_computed_portal_counts.

#include <memory>
#include <string>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine {

// The plugin's registration plan, in registration order.
const std::vector<PlannedStep>& engine_server_plan();

class EngineServerPlugin : public ecs::Plugin {
 public:
  // `systems` supplies the implementations; a planned system without one is
  // left out until its subsystem provides it.
  explicit EngineServerPlugin(std::shared_ptr<const SystemTable> systems = nullptr);
  void build(ecs::App& app) override;

 private:
  std::shared_ptr<const SystemTable> systems_;
};

}  // namespace vumo::engine
