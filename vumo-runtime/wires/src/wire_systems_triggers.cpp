// Timer triggers and manual fires: what puts trigger payloads on wires, and
// the stalled/idle reports that go with them.

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "vumo/runtime/wires/data_notices.hpp"
#include "vumo/runtime/wires/http_fetch.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::runtime::wires {

using nlohmann::json;

namespace {

struct Fire {
  ecs::Entity node;
  std::string payload;
  uint64_t interval_ms = 0;
  std::optional<MonoInstant> previous;
};

uint64_t elapsed_ms(MonoInstant since, MonoInstant now) {
  if (now <= since) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

std::string quoted_preview(std::string_view payload) { return fmt::format("\"{}\"", payload_preview(payload)); }

void fire_timer(ecs::World& w, const Fire& f, EngineEventQueue& queue, ObservabilityState& obs, TriggerFired& fired) {
  const std::string label = node_label(w, f.node);
  const auto node_id = node_id_of(w, f.node);
  if (node_id) fired.record({*node_id, std::nullopt, false});
  const std::string corr = new_write_id();
  const FanOut out = emit_payload_to_wires(w, f.node, f.payload, wall_now_ms(), corr);
  if (out.blocked()) {
    // Try again next frame from the old phase; report only the first time.
    if (auto trigger = w.get_mut<Trigger>(f.node)) {
      if (auto* timer = std::get_if<trigger_kind::Timer>(&trigger.bypass_change_detection().kind))
        timer->last_fired = f.previous;
    }
    if (obs.stalled_triggers.insert(f.node).second)
      queue.push(fmt::format("LOADER  {} stalled (downstream buffer full)", label));
    return;
  }
  if (obs.stalled_triggers.erase(f.node) > 0) queue.push(fmt::format("LOADER  {} resumed", label));
  queue.push(fmt::format("LOADER  {} fired {}", label, quoted_preview(f.payload)));
  if (const auto* sink = w.get_resource<EventSink>()) {
    emit_runtime_event(*sink, RuntimeEvent{"trigger.fired", node_id, std::nullopt, corr,
                                           json{{"corr", corr},
                                                {"delivered", out.delivered},
                                                {"interval_ms", f.interval_ms},
                                                {"size", f.payload.size()},
                                                {"source", "timer"}}});
  }
  if (out.matched) {
    obs.idle_triggers.erase(f.node);
  } else if (obs.idle_triggers.insert(f.node).second) {
    queue.push(fmt::format("LOADER  {} idle — no outgoing wire", label));
  }
}

std::optional<ecs::Entity> trigger_by_id(ecs::World& w, const std::string& node_id) {
  for (auto [e, trigger, id] : w.view<const Trigger, const protocol::NodeId>()) {
    (void)trigger;
    if (id.value == node_id) return e;
  }
  return std::nullopt;
}

void manual_fired_event(ecs::World& w, ecs::Entity node, const ManualFireRequest& r, json details) {
  const auto* sink = w.get_resource<EventSink>();
  if (!sink) return;
  details["by"] = r.by;
  details["corr"] = r.corr;
  details["source"] = "manual";
  emit_runtime_event(*sink,
                     RuntimeEvent{"trigger.fired", node_id_of(w, node), std::nullopt, r.corr, std::move(details)});
}

void set_last_fired(ecs::World& w, ecs::Entity node, MonoInstant now) {
  auto trigger = w.get_mut<Trigger>(node);
  if (!trigger) return;
  std::visit(
      [&](auto& kind) {
        if constexpr (requires { kind.last_fired; }) kind.last_fired = now;
      },
      trigger->kind);
}

void fire_manually(ecs::World& w, ecs::Entity node, const ManualFireRequest& r, EngineEventQueue& queue) {
  const Trigger trigger = *w.get<Trigger>(node);
  const std::string label = node_label(w, node);
  const int64_t ts = wall_now_ms();
  const auto now = std::chrono::steady_clock::now();
  if (const auto* timer = std::get_if<trigger_kind::Timer>(&trigger.kind)) {
    const FanOut out = emit_payload_to_wires(w, node, timer->payload, ts, r.corr);
    if (out.blocked()) {
      queue.push(fmt::format("LOADER  {} manual fire dropped (downstream buffer full)", label));
      return;
    }
    set_last_fired(w, node, now);
    queue.push(fmt::format("LOADER  {} fired manually {}", label, quoted_preview(timer->payload)));
    manual_fired_event(w, node, r, json{{"delivered", out.delivered}, {"size", timer->payload.size()}});
  } else if (const auto* hook = std::get_if<trigger_kind::Webhook>(&trigger.kind)) {
    const std::string payload = manual_webhook_payload(hook->path, ts);
    const FanOut out = emit_payload_to_wires(w, node, payload, ts, r.corr);
    if (out.blocked()) {
      queue.push(fmt::format("LOADER  {} manual fire dropped (downstream buffer full)", label));
      return;
    }
    set_last_fired(w, node, now);
    queue.push(fmt::format("WEBHOOK {} MANUAL {}B (fired)", label, payload.size()));
    manual_fired_event(w, node, r, json{{"delivered", out.delivered}, {"path", hook->path}, {"size", payload.size()}});
  } else {
    const auto& fetch = std::get<trigger_kind::HttpFetch>(trigger.kind);
    auto* registry = w.get_resource<HttpFetchRegistry>();
    if (!registry) {
      queue.push(fmt::format("WARN    manual fire: no HTTP fetch runtime for {}", label));
      return;
    }
    registry->fire_manual_fetch(node, fetch_spec_of(fetch), r.corr, r.by);
    queue.push(fmt::format("LOADER  {} manual fetch dispatched", label));
  }
}

}  // namespace

std::string manual_webhook_payload(std::string_view path, int64_t ts_ms) {
  const json body{{"manual", true}, {"ts", ts_ms}};
  return json{{"body", body.dump()},
              {"headers", json::object()},
              {"method", "MANUAL"},
              {"path", std::string(path)},
              {"query", json::object()}}
      .dump();
}

void trigger_source_system(ecs::World& w) {
  auto& queue = w.init_resource<EngineEventQueue>();
  auto& obs = w.init_resource<ObservabilityState>();
  auto& fired = w.init_resource<TriggerFired>();
  const auto now = std::chrono::steady_clock::now();
  std::vector<Fire> due;
  for (auto [e, trigger] : w.view<Trigger>()) {
    const Trigger& t = trigger.read();
    const auto* timer = std::get_if<trigger_kind::Timer>(&t.kind);
    if (!t.enabled || !timer) continue;
    if (timer->last_fired && timer->interval_ms > 0 && elapsed_ms(*timer->last_fired, now) < timer->interval_ms)
      continue;
    due.push_back({e, timer->payload, timer->interval_ms, timer->last_fired});
    std::get<trigger_kind::Timer>(trigger->kind).last_fired = now;
  }
  // Fired outside the view: the fan-out queues commands and reads other storages.
  for (const auto& f : due) fire_timer(w, f, queue, obs, fired);
}

void manual_fire_system(ecs::World& w) {
  auto& requests = w.init_resource<ManualFireQueue>();
  if (requests.fires.empty()) return;
  auto& queue = w.init_resource<EngineEventQueue>();
  auto& fired = w.init_resource<TriggerFired>();
  for (const auto& r : std::exchange(requests.fires, {})) {
    fired.record({r.node_id, std::nullopt, true});
    const auto node = trigger_by_id(w, r.node_id);
    if (!node) {
      queue.push(fmt::format("WARN    manual fire: trigger '{}' not in runtime", r.node_id));
      continue;
    }
    fire_manually(w, *node, r, queue);
  }
}

}  // namespace vumo::runtime::wires
