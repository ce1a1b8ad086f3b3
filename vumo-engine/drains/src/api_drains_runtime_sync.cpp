// Keeps the wire runtime's components in step with the board's replicated
// ones, and stamps each running timer's next fire time for the clients.
#include <unordered_map>

#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"

namespace vumo::engine::drains {

using agents::wall_now_ms;

namespace {

using protocol::Direction;

constexpr uint64_t kFireStampTolerance = 65;

template <class T>
std::optional<runtime::wires::MonoInstant> carried_instant(const runtime::wires::Trigger* previous,
                                                           uint64_t interval_ms) {
  if (!previous) return std::nullopt;
  const auto* p = std::get_if<T>(&previous->kind);
  if (!p || p->interval_ms != interval_ms) return std::nullopt;
  return p->last_fired;
}

Direction orientation_of(ecs::World& w, ecs::Entity e) {
  const auto* o = w.get<protocol::Orientation>(e);
  return o ? o->value : Direction::Right;
}

}  // namespace

runtime::wires::Trigger build_runtime_trigger(const protocol::TriggerConfig& config, bool enabled,
                                              Direction orientation, const runtime::wires::Trigger* previous,
                                              runtime::wires::MonoInstant now) {
  runtime::wires::Trigger t;
  t.enabled = enabled;
  t.orientation = orientation;
  if (const auto* c = std::get_if<protocol::trigger::Timer>(&config)) {
    runtime::wires::trigger_kind::Timer k{
        c->payload, carried_instant<runtime::wires::trigger_kind::Timer>(previous, c->interval_ms), c->interval_ms};
    if (!k.last_fired) k.last_fired = now;
    t.kind = std::move(k);
  } else if (const auto* f = std::get_if<protocol::trigger::HttpFetch>(&config)) {
    runtime::wires::trigger_kind::HttpFetch k{
        f->url,         f->headers,
        f->body,        carried_instant<runtime::wires::trigger_kind::HttpFetch>(previous, f->interval_ms),
        f->interval_ms, f->method};
    if (!k.last_fired) k.last_fired = now;
    t.kind = std::move(k);
  } else {
    const auto& h = std::get<protocol::trigger::Webhook>(config);
    runtime::wires::trigger_kind::Webhook k{h.path, h.methods, h.secret, std::nullopt};
    if (previous) {
      if (const auto* p = std::get_if<runtime::wires::trigger_kind::Webhook>(&previous->kind))
        k.last_fired = p->last_fired;
    }
    t.kind = std::move(k);
  }
  // A timer switched back on counts its interval from now, never firing at once.
  if (previous && enabled && !previous->enabled) {
    if (auto* k = std::get_if<runtime::wires::trigger_kind::Timer>(&t.kind)) k->last_fired = now;
    if (auto* k = std::get_if<runtime::wires::trigger_kind::HttpFetch>(&t.kind)) k->last_fired = now;
  }
  return t;
}

std::pair<uint64_t, uint64_t> trigger_fire_stamp(const runtime::wires::Trigger& trigger, uint64_t now_ms,
                                                 runtime::wires::MonoInstant now) {
  const auto* timer = std::get_if<runtime::wires::trigger_kind::Timer>(&trigger.kind);
  if (!timer || !trigger.enabled || timer->interval_ms == 0) return {0, 0};
  if (!timer->last_fired) return {now_ms, timer->interval_ms};
  const auto since = now - *timer->last_fired;
  const int64_t elapsed_signed = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  const uint64_t elapsed = elapsed_signed < 0 ? 0 : static_cast<uint64_t>(elapsed_signed);
  if (elapsed > now_ms) return {timer->interval_ms, timer->interval_ms};
  return {timer->interval_ms + now_ms - elapsed, timer->interval_ms};
}

bool fire_stamp_moved(const protocol::TriggerFire& stored, uint64_t next, uint64_t interval) {
  const uint64_t drift = stored.at_ms > next ? stored.at_ms - next : next - stored.at_ms;
  return stored.interval_ms != interval || drift >= kFireStampTolerance;
}

void sync_runtime_agent_markers(ecs::World& w) {
  // Which agent nodes lack the marker changes only with a node's kind or
  // with the marker itself: a frame that touched neither walks no node.
  if (!w.touched_since_last_run<protocol::NodeKindTag, runtime::wires::Agent>()) return;
  ecs::Commands cmd(w);
  for (auto [e, tag] : w.view<const protocol::NodeKindTag>().without<runtime::wires::Agent>())
    if (tag.value == protocol::ProtocolNodeKind::Agent) cmd.entity(e).insert(runtime::wires::Agent{});
}

void sync_runtime_triggers(ecs::World& w) {
  ecs::Commands cmd(w);
  const auto now = std::chrono::steady_clock::now();
  auto view = w.view<const protocol::TriggerConfig, const protocol::TriggerEnabled>()
                  .changed_any<protocol::TriggerConfig, protocol::TriggerEnabled, protocol::Orientation>();
  for (auto [e, config, enabled] : view)
    cmd.entity(e).insert(
        build_runtime_trigger(config, enabled.value, orientation_of(w, e), w.get<runtime::wires::Trigger>(e), now));
}

void sync_runtime_prompt_loaders(ecs::World& w) {
  ecs::Commands cmd(w);
  for (auto [e, tmpl] :
       w.view<const protocol::PromptTemplate>().changed_any<protocol::PromptTemplate, protocol::Orientation>()) {
    cmd.entity(e).insert(runtime::wires::PromptLoader{tmpl.value, std::nullopt, orientation_of(w, e)});
    if (!w.has<runtime::wires::Buffer>(e)) cmd.entity(e).insert(runtime::wires::Buffer{});
  }
}

void sync_runtime_scripts(ecs::World& w) {
  ecs::Commands cmd(w);
  for (auto [e, result] : w.view<const protocol::ScriptResult>().changed<protocol::ScriptResult>()) {
    (void)result;
    cmd.entity(e).insert(runtime::wires::ScriptInbox{});
    if (!w.has<runtime::wires::Buffer>(e)) cmd.entity(e).insert(runtime::wires::Buffer{});
  }
}

void sync_runtime_wires(ecs::World& w) {
  std::vector<std::pair<ecs::Entity, protocol::WireLink>> unwired;
  for (auto [e, link] : w.view<const protocol::WireLink>().without<runtime::wires::Wire>())
    unwired.emplace_back(e, link);
  if (unwired.empty()) return;
  std::unordered_map<std::string, ecs::Entity> nodes;
  for (auto [e, id] : w.view<const protocol::NodeId>()) nodes[id.value] = e;
  ecs::Commands cmd(w);
  for (const auto& [e, link] : unwired) {
    auto from = nodes.find(link.from_id), to = nodes.find(link.to_id);
    // An end not on the board yet: tried again next frame.
    if (from == nodes.end() || to == nodes.end()) continue;
    cmd.entity(e).insert(runtime::wires::Wire{from->second, to->second}, runtime::wires::Buffer{});
  }
}

void stamp_trigger_fire(ecs::World& w) {
  const uint64_t now_ms = wall_now_ms();
  const auto now = std::chrono::steady_clock::now();
  for (auto [e, trigger] : w.view<const runtime::wires::Trigger>().with<protocol::TriggerFire>()) {
    const auto [next, interval] = trigger_fire_stamp(trigger, now_ms, now);
    if (!fire_stamp_moved(*w.get<protocol::TriggerFire>(e), next, interval)) continue;
    *w.get_mut<protocol::TriggerFire>(e) = protocol::TriggerFire{next, interval};
  }
}

}  // namespace vumo::engine::drains
