#include "vumo/engine/drains/api_drains.hpp"

namespace vumo::engine::drains {

void provide_api_drain_systems(SystemTable& table) {
  table.provide_fn("drain_api_wires", drain_api_wires);
  table.provide_fn("drain_place_requests", drain_place_requests);
  table.provide_fn("drain_agent_control_requests", drain_agent_control_requests);
  table.provide_fn("drain_breakglass", drain_breakglass);
  table.provide_fn("drain_data_writes", drain_data_writes);
  table.provide_fn("drain_data_denials", drain_data_denials);
  table.provide_fn("drain_secret_audits", drain_secret_audits);
  table.provide_fn("drain_engine_queue", drain_engine_queue);
  table.provide_fn("drain_event_sink", drain_event_sink);
  table.provide_fn("drain_email_sends", drain_email_sends);
  table.provide_fn("drain_endpoint_serves", drain_endpoint_serves);
  table.provide_fn("sync_runtime_agent_markers", sync_runtime_agent_markers);
  table.provide_fn("sync_runtime_triggers", sync_runtime_triggers);
  table.provide_fn("sync_runtime_prompt_loaders", sync_runtime_prompt_loaders);
  table.provide_fn("sync_runtime_scripts", sync_runtime_scripts);
  table.provide_fn("sync_runtime_wires", sync_runtime_wires);
  table.provide_fn("stamp_trigger_fire", stamp_trigger_fire);
}

}  // namespace vumo::engine::drains
