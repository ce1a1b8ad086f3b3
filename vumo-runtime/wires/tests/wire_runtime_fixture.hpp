#pragma once
// A small application with the wire runtime's plugins (no fetch thread
// unless asked for), nodes and wires made by hand, and the three outlets
// read back: log lines, runtime events and inbound prompts.

#include <string>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/runtime/wires/runtime_plugins.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::runtime::wires::testing {

class RuntimeApp {
 public:
  explicit RuntimeApp(bool with_sink = true, bool with_inbound = true) {
    app.add_plugin(ObservabilityPlugin());
    app.add_plugin(TriggerSourcePlugin());
    app.add_plugin(WebhookPlugin());
    app.add_plugin(WireRuntimePlugin());
    if (with_sink) {
      auto [tx, rx] = base::make_channel<RuntimeEvent>();
      app.insert_resource(EventSink{std::move(tx)});
      events_rx = std::move(rx);
    }
    if (with_inbound) {
      auto [tx, rx] = base::make_channel<InboundPrompt>();
      app.insert_resource(InboundChannel{std::move(tx)});
      inbound_rx = std::move(rx);
    }
  }

  ecs::World& w() { return app.world(); }
  void frame() { app.update(); }

  ecs::Entity node(const std::string& name, const std::string& id) {
    return w().spawn(protocol::NodeName{name}, protocol::NodeId{id});
  }
  ecs::Entity wire(ecs::Entity from, ecs::Entity to) { return w().spawn(Wire{from, to}, Buffer{}); }
  ecs::Entity script(const std::string& name, const std::string& id) {
    auto e = node(name, id);
    w().insert(e, ScriptInbox{}, Buffer{});
    return e;
  }
  ecs::Entity agent(const std::string& name, const std::string& id) {
    auto e = node(name, id);
    w().insert(e, Agent{});
    return e;
  }
  ecs::Entity timer(const std::string& name, const std::string& id, std::string payload, uint64_t interval_ms,
                    std::optional<MonoInstant> last_fired = std::nullopt, bool enabled = true) {
    auto e = node(name, id);
    w().insert(e, Trigger{trigger_kind::Timer{std::move(payload), last_fired, interval_ms}, enabled});
    return e;
  }
  Buffer& buffer(ecs::Entity e) { return w().get_mut<Buffer>(e).bypass_change_detection(); }
  void fill(ecs::Entity e, size_t n) {
    for (size_t i = 0; i < n; ++i) buffer(e).queue.push_back(WirePayload{"old", std::nullopt, 0, std::nullopt});
  }

  std::vector<std::string> lines() { return take_all_events(*w().get_resource<EngineEventQueue>()); }
  // A payload sent as text is read back into `payload`, the value its chain
  // line will hold.
  std::vector<RuntimeEvent> events() {
    auto out = events_rx.drain();
    for (auto& e : out)
      if (!e.payload_text.empty()) e.payload = nlohmann::json::parse(e.payload_text);
    return out;
  }
  std::vector<RuntimeEvent> events_of(const std::string& kind) {
    std::vector<RuntimeEvent> out;
    for (auto& e : events())
      if (e.kind == kind) out.push_back(std::move(e));
    return out;
  }
  std::vector<InboundPrompt> prompts() { return inbound_rx.drain(); }

  ecs::App app;
  base::Receiver<RuntimeEvent> events_rx;
  base::Receiver<InboundPrompt> inbound_rx;
};

inline size_t count_containing(const std::vector<std::string>& lines, std::string_view part) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

}  // namespace vumo::runtime::wires::testing
