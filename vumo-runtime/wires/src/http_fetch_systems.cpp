// The two systems that join fetch nodes to the fetch runtime: one task per
// enabled node with its current settings, and the answers back onto wires.

#include <fmt/format.h>

#include <chrono>
#include <unordered_set>

#include "vumo/runtime/wires/data_notices.hpp"
#include "vumo/runtime/wires/http_fetch.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::runtime::wires {

using nlohmann::json;

void http_fetch_lifecycle_system(ecs::World& w) {
  auto* registry = w.get_resource<HttpFetchRegistry>();
  if (!registry) return;
  std::unordered_set<ecs::Entity> seen;
  for (auto [e, trigger] : w.view<const Trigger>()) {
    const auto* fetch = std::get_if<trigger_kind::HttpFetch>(&trigger.kind);
    if (!fetch) continue;
    seen.insert(e);
    if (!trigger.enabled) {
      registry->stop_fetch_task(e);
      continue;
    }
    FetchSpec spec = fetch_spec_of(*fetch);
    const FetchSpec* running = registry->task_spec(e);
    if (!running || !(*running == spec)) registry->start_fetch_task(e, std::move(spec));
  }
  for (ecs::Entity e : registry->task_nodes())
    if (!seen.count(e)) registry->stop_fetch_task(e);
}

namespace {

// Marks the node's Trigger changed and restarts its fetch phase; false when
// the node or its Trigger is gone.
bool touch_fetch_node(ecs::World& w, ecs::Entity node, MonoInstant now) {
  if (!w.alive(node)) return false;
  auto trigger = w.get_mut<Trigger>(node);
  if (!trigger) return false;
  if (auto* fetch = std::get_if<trigger_kind::HttpFetch>(&trigger->kind)) fetch->last_fired = now;
  return true;
}

void deliver(ecs::World& w, ecs::Entity node, const std::string& body, const std::string& corr, json details,
             EngineEventQueue& queue, std::string_view dropped_word) {
  if (const auto* sink = w.get_resource<EventSink>())
    emit_runtime_event(*sink,
                       RuntimeEvent{"trigger.fired", node_id_of(w, node), std::nullopt, corr, std::move(details)});
  const FanOut out = emit_payload_to_wires(w, node, body, wall_now_ms(), corr, std::string("fetch"));
  if (out.blocked())
    queue.push(fmt::format("WARN    {} dropped for {} (downstream buffer full)", dropped_word, node_label(w, node)));
}

}  // namespace

void http_fetch_drain_system(ecs::World& w) {
  auto* registry = w.get_resource<HttpFetchRegistry>();
  if (!registry) return;
  auto& queue = w.init_resource<EngineEventQueue>();
  for (auto& line : registry->take_log_lines()) queue.push(std::move(line));
  const auto now = std::chrono::steady_clock::now();
  for (auto& r : registry->take_manual_results()) {
    if (!touch_fetch_node(w, r.node, now)) continue;
    deliver(w, r.node, r.body, r.corr,
            json{{"by", r.by}, {"corr", r.corr}, {"size", r.body.size()}, {"source", "manual"}}, queue, "manual fetch");
  }
  for (auto& [node, bodies] : registry->take_bodies()) {
    if (!touch_fetch_node(w, node, now)) continue;
    for (const auto& body : bodies) {
      const std::string corr = new_write_id();
      deliver(w, node, body, corr, json{{"corr", corr}, {"size", body.size()}, {"source", "fetch"}}, queue, "fetch");
    }
  }
}

}  // namespace vumo::runtime::wires
