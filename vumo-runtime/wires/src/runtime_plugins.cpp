#include "vumo/runtime/wires/runtime_plugins.hpp"

#include "vumo/runtime/wires/http_fetch.hpp"
#include "vumo/runtime/wires/webhook_dispatch.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::runtime::wires {

using ecs::make_system;
using ecs::Update;

void ObservabilityPlugin::build(ecs::App& app) {
  app.init_resource<EngineEventQueue>();
  app.init_resource<ObservabilityState>();
}

void TriggerSourcePlugin::build(ecs::App& app) {
  // The lab verdicts' list is the engine's own record; its command
  // application creates it.
  app.init_resource<ManualFireQueue>();
  app.init_resource<TriggerFired>();
  app.add_systems(Update, make_system("manual_fire_system", manual_fire_system));
  app.add_systems(Update, make_system("trigger_source_system", trigger_source_system));
}

void HttpFetchPlugin::build(ecs::App& app) {
  if (!app.world().has_resource<HttpFetchRegistry>()) app.insert_resource(HttpFetchRegistry(policy_));
  // Scripts' HTTP requests keep the same address rule.
  app.insert_resource(outbound::FetchPolicy(policy_));
  app.add_systems(Update, make_system("http_fetch_lifecycle_system", http_fetch_lifecycle_system));
  app.add_systems(Update, make_system("http_fetch_drain_system", http_fetch_drain_system)
                              .after("trigger_source_system")
                              .after("http_fetch_lifecycle_system"));
}

void WebhookPlugin::build(ecs::App& app) {
  app.add_systems(Update, make_system("webhook_dispatch_system", webhook_dispatch_system)
                              .after("trigger_source_system")
                              .after("http_fetch_drain_system"));
}

void WireRuntimePlugin::build(ecs::App& app) {
  app.add_systems(Update, make_system("wire_drain_system", wire_drain_system)
                              .after("manual_fire_system")
                              .after("http_fetch_drain_system")
                              .after("webhook_dispatch_system"));
  app.add_systems(Update, make_system("prompt_loader_resolve_system", prompt_loader_resolve_system));
  app.add_systems(Update, make_system("prompt_loader_system", prompt_loader_system));
  app.add_systems(Update, make_system("prune_wire_pulses_system", prune_wire_pulses_system));
}

}  // namespace vumo::runtime::wires
