#include "vumo/engine/startup/engine_runtime_plugin.hpp"

#include "vumo/engine/agents/agents_plugin.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/es/es_fire_trigger_hook.hpp"
#include "vumo/engine/es/es_topology.hpp"
#include "vumo/engine/es/es_visuals.hpp"
#include "vumo/engine/startup/runtime_systems.hpp"
#include "vumo/engine/startup/api_publishers.hpp"
#include "vumo/engine/startup/api_server_start.hpp"

namespace vumo::engine::startup {

namespace {

void log_info(const ecs::OptRes<EngineLog>& log, std::string_view line) {
  if (log) {
    (*log)(LogLevel::kInfo, line);
  } else {
    log_to_stderr(LogLevel::kInfo, line);
  }
}

}  // namespace

void install_runtime_channels(ecs::Commands commands, ecs::OptRes<EngineLog> log) {
  auto [inbound_tx, inbound_rx] = base::make_channel<InboundPrompt>();
  commands.insert_resource(InboundChannel{std::move(inbound_tx)});
  commands.insert_resource(InboundRx{std::move(inbound_rx)});
  auto [event_tx, event_rx] = base::make_channel<RuntimeEvent>();
  commands.insert_resource(EventSink{std::move(event_tx)});
  commands.insert_resource(RuntimeEventRx{std::move(event_rx)});
  commands.insert_resource(runtime::wires::EventSinkDrain{&drains::drain_event_sink});
  log_info(log, "[engine] runtime channels installed (inbound prompts + event sink)");
}

void mark_engine_ready(ecs::Local<bool> done, ecs::OptRes<EngineReady> ready, ecs::OptRes<ReplayQueue> replay,
                       ecs::OptRes<EngineLog> log) {
  if (*done || !ready) return;
  using vumo::runtime::api::EngineStage;
  if (!replay_finished(replay)) {
    ready->flag->advance(EngineStage::kReplaying);
    return;
  }
  ready->flag->advance(EngineStage::kReady);
  log_info(log, "[engine] first Update tick complete — /healthz now answers 200 ok");
  *done = true;
}

namespace {

using ecs::Startup;
using ecs::Update;

PlannedStep one(PlannedSystem s) { return PlannedStep{Update, PlannedGroup{{std::move(s)}}}; }

std::vector<PlannedStep> build_plan() {
  const std::string rf = kReplayFinished;
  const std::string trigger_source = "trigger_source_system";
  const std::string prompt_loader = "prompt_loader_system";
  PlannedGroup drains{{
      // In the frame of the webhooks whose answers wait for these events.
      {"drain_event_sink", {prompt_loader, "webhook_dispatch_system"}},
      {"drain_inbound_prompts", {"drain_event_sink"}, {}, {rf}},
      {"drain_api_prompts", {"drain_inbound_prompts"}, {}, {rf}},
      {"drain_state_queries", {"drain_api_prompts"}, {}, {rf}},
      {"drain_api_wires", {"drain_api_prompts"}, {}, {rf}},
      {"drain_place_requests", {"drain_api_wires"}, {}, {rf}},
      {"drain_agent_control_requests", {"drain_place_requests"}, {}, {rf}},
      {"drain_script_requests", {"drain_agent_control_requests"}, {}, {rf}},
      {"drain_engine_queue", {prompt_loader}},
      {"expire_host_grace", {}, {"apply_pending_unhosts"}, {rf}},
      {"drain_secret_audits", {}, {}, {rf}},
      {"drain_breakglass", {}, {}, {rf}},
      {"drain_data_writes", {}, {}, {rf}},
      {"sense_worker_turns", {}, {"drain_cap_agents"}, {rf}},
      {"drain_cap_agents", {}, {}, {rf}},
      {"drain_endpoint_serves", {}, {}, {rf}},
      {"hydrate_agent_transcripts", {}, {"drain_cap_agents"}, {rf}},
      {"hydrate_agent_usage", {}, {"drain_cap_agents"}, {rf}},
      {"push_cloud_context", {}, {}, {rf}},
      {"reconcile_cloud_bodies", {}, {}, {rf, "reconcile_should_run"}},
      {"publish_api_nodes"},
      {"drain_data_denials"},
      {"publish_api_agents"},
      {"publish_data_grants"},
      {"publish_api_wires"},
      {"apply_pending_unhosts"},
      {"receive_injection_acks"},
      {"held_prompt_maintenance"},
  }};
  return {
      {Startup, PlannedGroup{{{"install_runtime_channels"}, {"start_api_server_system", {"server_startup"}}}}},
      {Update, PlannedGroup{{{"sync_runtime_agent_markers", {}, {trigger_source}},
                             {"sync_runtime_triggers", {}, {trigger_source}},
                             {"sync_runtime_prompt_loaders", {}, {trigger_source}},
                             {"sync_runtime_scripts", {}, {trigger_source}},
                             {"sync_runtime_wires", {}, {trigger_source}}}}},
      one({"stamp_trigger_fire", {trigger_source}}),
      one({"hydrate_principal_sessions"}),
      one({"sweep_held_ttl", {}, {"held_prompt_maintenance"}, {rf}}),
      {Update, PlannedGroup{{{"bind_principal_on_connect"}, {"unbind_on_disconnect"}}}},
      one({"engine_script_system", {"wire_drain_system"}, {}, {rf}}),
      {Update, std::move(drains)},
      {Update, PlannedGroup{{{"release_delivered_prompts", {"drain_cap_agents"}},
                             {"delivery_timeout_watch", {"release_delivered_prompts"}}},
                            false,
                            {rf}}},
      {Update, PlannedGroup{{{"publish_email_tools"}, {"drain_email_sends", {}, {}, {rf}}}}},
      one({"mark_engine_ready", {"publish_api_agents", "publish_api_nodes", "publish_data_grants"}}),
  };
}

std::shared_ptr<const SystemTable> own_systems() {
  auto table = std::make_shared<SystemTable>();
  provide_runtime_entry_systems(*table);
  return table;
}

}  // namespace

void provide_runtime_entry_systems(SystemTable& table) {
  table.provide_fn("install_runtime_channels", install_runtime_channels);
  table.provide_fn("mark_engine_ready", mark_engine_ready);
  table.provide_fn("start_api_server_system", start_api_server_system);
  es::provide_es_topology_systems(table);
  es::provide_es_visuals_system(table);
  table.provide_fn("publish_api_nodes", publish_api_nodes);
  table.provide_fn("publish_api_agents", publish_api_agents);
  table.provide_fn("publish_data_grants", publish_data_grants);
  table.provide_fn("publish_api_wires", publish_api_wires);
  table.provide_fn("publish_email_tools", publish_email_tools);
  provide_runtime_systems(table);
}

const std::vector<PlannedStep>& engine_runtime_plan() {
  static const std::vector<PlannedStep> plan = build_plan();
  return plan;
}

EngineRuntimePlugin::EngineRuntimePlugin(std::shared_ptr<const SystemTable> systems)
    : systems_(systems ? std::move(systems) : own_systems()) {}

void EngineRuntimePlugin::build(ecs::App& app) {
  app.add_plugin(agents::AgentsPlugin{});
  es::install_fire_trigger_hook(app.world());
  add_plan(app, *systems_, engine_runtime_plan());
}

}  // namespace vumo::engine::startup
