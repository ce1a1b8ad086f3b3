#include "vumo/engine/common/systems_not_built.hpp"

namespace vumo::engine {

const std::set<std::string>& systems_not_built_yet() {
  static const std::set<std::string> names = {
      // ES drive
      "es_drive", "es_visuals",
      // Chain and agents
      "autostart_placed_tui_agents", "apply_agent_status_reports",
      "detect_started_not_streaming", "sync_injected_context", "relay_pty_streams", "relay_shots",
      // The bug-wave game
      "sync_health_entities", "respawn_dead", "spawn_wave_scoreboard", "tick_wave_director", "tick_bugs",
      // Portals and the script host
      "poll_computed_portal_counts",
      // Runtime drains and publishers
      "sense_worker_turns", "drain_cap_agents",
      "hydrate_agent_transcripts", "hydrate_agent_usage", "push_cloud_context", "reconcile_cloud_bodies",
      "receive_injection_acks",
      // Sessions and delivery
      "release_delivered_prompts", "delivery_timeout_watch", "publish_email_tools",
      // Run conditions
      "reconcile_should_run",
  };
  return names;
}

}  // namespace vumo::engine
