#pragma once
// The wire runtime's five plugins, added in this order:
//
//   app.add_plugin(ObservabilityPlugin());
//   app.add_plugin(TriggerSourcePlugin());
//   app.add_plugin(HttpFetchPlugin(fetch_policy_from_env(hosted)));
//   app.add_plugin(WebhookPlugin());
//   app.add_plugin(WireRuntimePlugin());
//
// Within a frame: trigger_source_system -> http_fetch_drain_system (after
// http_fetch_lifecycle_system) -> webhook_dispatch_system -> wire_drain_system,
// and manual_fire_system before wire_drain_system, so a payload put on a wire
// reaches its target in the frame it was made. The loader systems and the
// pulse pruning are unordered. Resources already present are kept.

#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/runtime/outbound/fetch_client.hpp"

namespace vumo::runtime::wires {

class ObservabilityPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "ObservabilityPlugin"; }
};

class TriggerSourcePlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "TriggerSourcePlugin"; }
};

class HttpFetchPlugin : public ecs::Plugin {
 public:
  explicit HttpFetchPlugin(outbound::FetchPolicy policy = {}) : policy_(std::move(policy)) {}
  void build(ecs::App& app) override;
  std::string name() const override { return "HttpFetchPlugin"; }

 private:
  outbound::FetchPolicy policy_;
};

class WebhookPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "WebhookPlugin"; }
};

class WireRuntimePlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "WireRuntimePlugin"; }
};

}  // namespace vumo::runtime::wires
