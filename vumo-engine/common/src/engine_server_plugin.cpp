#include "vumo/engine/common/engine_server_plugin.hpp"

namespace vumo::engine {

namespace {

using ecs::FixedUpdate;
using ecs::PostUpdate;
using ecs::Startup;
using ecs::Update;

PlannedStep one(ecs::ScheduleLabel label, PlannedSystem s) { return PlannedStep{label, PlannedGroup{{std::move(s)}}}; }

std::vector<PlannedStep> build_plan() {
  const std::string rf = kReplayFinished;
  return {
      one(Startup, {"server_startup"}),
      one(Startup, {"spawn_canvas_from_snapshot"}),
      one(Startup, {"load_catalog"}),
      one(Update, {"send_catalog_on_connect"}),
      one(Update, {"reap_stale_links"}),
      one(Update, {"es_topology_recognize"}),
      one(Update, {"es_topology_watch"}),
      one(Update, {"es_drive", {"es_topology_recognize", "es_topology_watch"}}),
      one(Update, {"es_visuals", {"es_drive"}}),
      one(Update, {"spawn_live_avatars"}),
      one(FixedUpdate, {"engine_avatar_movement"}),
      one(Startup, {"hydrate_presence_roster"}),
      {Update, PlannedGroup{{{"track_live_avatars"}, {"reconcile_sleeping_avatars"}, {"flush_presence_roster"}}, true}},
      one(Update, {"replay_chain_events"}),
      one(Update, {"apply_commands", {"replay_chain_events"}, {}, {rf}}),
      one(Update, {"autostart_placed_tui_agents", {"apply_commands"}, {}, {rf}}),
      // Once the engine is ready: the lines before the snapshot's position.
      one(Update, {"check_chain_prefix", {}, {"broadcast_chain_warnings"}, {rf}}),
      {Update, PlannedGroup{{{"flush_chain_timer"}, {"broadcast_chain_warnings"}}}},
      one(Update, {"apply_agent_status_reports"}),
      one(Update, {"detect_started_not_streaming"}),
      one(Update, {"sync_injected_context"}),
      one(Update, {"relay_pty_streams"}),
      one(Update, {"relay_shots"}),
      {Update, PlannedGroup{{{"sync_health_entities"}, {"respawn_dead"}}}},
      one(Startup, {"spawn_wave_scoreboard"}),
      {Update, PlannedGroup{{{"tick_wave_director"}, {"tick_bugs"}}}},
      one(Update, {"poll_computed_portal_counts", {}, {}, {rf}}),
      one(Startup, {"install_script_runtime"}),
      one(Update, {"drain_script_results"}),
      // After every Update system, before anything of the frame reaches a client.
      one(PostUpdate, {"commit_frame", {}, {"pump_links_out", "send_replication"}}),
  };
}

}  // namespace

const std::vector<PlannedStep>& engine_server_plan() {
  static const std::vector<PlannedStep> plan = build_plan();
  return plan;
}

EngineServerPlugin::EngineServerPlugin(std::shared_ptr<const SystemTable> systems)
    : systems_(systems ? std::move(systems) : std::make_shared<SystemTable>()) {}

void EngineServerPlugin::build(ecs::App& app) {
  // The resources and observers of this plugin (roster, ES drive state, undo
  // journals, link observers ...) arrive with the subsystems that define them.
  add_plan(app, *systems_, engine_server_plan());
}

}  // namespace vumo::engine
