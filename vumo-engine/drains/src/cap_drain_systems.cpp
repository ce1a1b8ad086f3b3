// The systems of agent reports, delivery proof and agent views, by the names
// the engine's plans give them.
#include "vumo/engine/agents/agent_status.hpp"
#include "vumo/engine/agents/agent_views.hpp"
#include "vumo/engine/drains/cap_drain.hpp"
#include "vumo/engine/agents/delivery.hpp"
#include "vumo/engine/agents/turn_sensing.hpp"

namespace vumo::engine::drains {

using agents::apply_agent_status_reports;
using agents::autostart_placed_tui_agents;
using agents::delivery_timeout_watch;
using agents::detect_started_not_streaming;
using agents::hydrate_agent_transcripts;
using agents::hydrate_agent_usage;
using agents::poll_computed_portal_counts;
using agents::receive_injection_acks;
using agents::relay_pty_streams;
using agents::release_delivered_prompts;
using agents::sense_worker_turns;
using agents::sync_injected_context;

void provide_agent_report_systems(SystemTable& table) {
  table.provide_fn("receive_injection_acks", receive_injection_acks);
  table.provide_fn("release_delivered_prompts", release_delivered_prompts);
  table.provide_fn("delivery_timeout_watch", delivery_timeout_watch);
  table.provide_fn("sense_worker_turns", sense_worker_turns);
  table.provide_fn("drain_cap_agents", drain_cap_agents);
  table.provide_fn("autostart_placed_tui_agents", autostart_placed_tui_agents);
  table.provide_fn("apply_agent_status_reports", apply_agent_status_reports);
  table.provide_fn("detect_started_not_streaming", detect_started_not_streaming);
  table.provide_fn("relay_pty_streams", relay_pty_streams);
  table.provide_fn("sync_injected_context", sync_injected_context);
  table.provide_fn("poll_computed_portal_counts", poll_computed_portal_counts);
  table.provide_fn("hydrate_agent_usage", hydrate_agent_usage);
  table.provide_fn("hydrate_agent_transcripts", hydrate_agent_transcripts);
}

}  // namespace vumo::engine::drains
