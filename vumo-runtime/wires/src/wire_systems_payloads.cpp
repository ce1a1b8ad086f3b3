// Payloads on wires: the fan-out from a source and the drain of each changed
// wire buffer into its target.

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::runtime::wires {

using nlohmann::json;

std::string node_label(const protocol::NodeName* name, ecs::Entity e) {
  if (name) return name->value;
  return fmt::format("#{:x}", e.index & 0xffffu);
}

std::string node_label(const ecs::World& w, ecs::Entity e) { return node_label(w.get<protocol::NodeName>(e), e); }

std::optional<std::string> node_id_of(const ecs::World& w, ecs::Entity e) {
  const auto* id = w.get<protocol::NodeId>(e);
  return id ? std::optional<std::string>(id->value) : std::nullopt;
}

std::string payload_digest(std::string_view body) {
  const auto digest = base::sha256(body);
  return base::to_hex(std::span<const uint8_t>(digest.data(), 8));
}

bool direct_inbox_enabled() {
  const auto raw = base::env_text("VUMO_DIRECT_INBOX");
  if (!raw) return true;
  const std::string_view v(*raw);
  if (v == "0") return false;
  if (v.size() != 5) return true;
  std::string lower(v);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower != "false";
}

std::string payload_preview(std::string_view text) {
  const std::string_view head = base::utf8_cut_chars(text, 60);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

int64_t wall_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

namespace {

// The reason a wire into an agent at its held-prompt bound refuses `body`;
// none for any other wire.
std::optional<HeldRefusal> held_refusal(const ecs::World& w, const HeldLoad& held, ecs::Entity wire_e, ecs::Entity to,
                                        std::string_view body) {
  if (!w.has<Agent>(to)) return std::nullopt;
  const auto* id = w.get<protocol::NodeId>(to);
  if (!id) return std::nullopt;
  uint64_t queued = 0, queued_bytes = 0;
  if (const auto* buffer = w.get<Buffer>(wire_e)) {
    queued = buffer->queue.size();
    for (const auto& p : buffer->queue) queued_bytes += p.body.size();
  }
  auto reason = held.refusal(id->value, body.size(), queued, queued_bytes);
  if (!reason) return std::nullopt;
  return HeldRefusal{id->value, std::move(*reason)};
}

}  // namespace

FanOut emit_payload_to_wires(ecs::World& w, ecs::Entity source, std::string_view body, int64_t ts_ms,
                             const std::string& corr, std::optional<std::string> origin, const HeldLoad* held) {
  FanOut out;
  ecs::Commands cmd(w);
  for (auto [e, wire] : w.view<const Wire>()) {
    if (wire.from != source) continue;
    out.matched = true;
    if (held) {
      if (auto refused = held_refusal(w, *held, e, wire.to, body)) {
        out.held_full.push_back(std::move(*refused));
        continue;
      }
    }
    WirePayload payload{std::string(body), corr, ts_ms, origin, held != nullptr && w.has<Agent>(wire.to)};
    bool pushed = false;
    if (w.has<Buffer>(e)) {
      // Marked changed even when full, so the drain looks at it again.
      auto buffer = w.get_mut<Buffer>(e);
      pushed = push_bounded(buffer.get(), std::move(payload));
    } else {
      Buffer fresh;
      pushed = push_bounded(fresh, std::move(payload));
      cmd.entity(e).insert(std::move(fresh));
    }
    if (!pushed) continue;
    out.delivered = true;
    if (auto pulses = w.get_mut<WirePulses>(e)) {
      pulses->stamps.push_back(ts_ms);
      continue;
    }
    // The first pulse adds the component: queued, as it changes the entity's
    // shape. (`e = e`: clang 14 cannot capture a structured binding itself.)
    cmd.add([e = e, ts_ms](ecs::World& world) {
      if (!world.alive(e)) return;
      if (auto pulses = world.get_mut<WirePulses>(e)) {
        pulses->stamps.push_back(ts_ms);
      } else {
        world.insert(e, WirePulses{{ts_ms}});
      }
    });
  }
  return out;
}

namespace {

enum class TargetKind { kLoader, kAction, kScript, kAgent, kNone };

TargetKind target_kind(const ecs::World& w, ecs::Entity to) {
  if (!w.has<Wire>(to) && w.has<Buffer>(to)) {
    if (w.has<PromptLoader>(to)) return TargetKind::kLoader;
    if (w.has<ActionInbox>(to)) return TargetKind::kAction;
    if (w.has<ScriptInbox>(to)) return TargetKind::kScript;
  }
  if (w.has<Agent>(to) && w.has<protocol::NodeName>(to)) return TargetKind::kAgent;
  return TargetKind::kNone;
}

json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

RuntimeEvent transfer_event(const std::optional<std::string>& from_id, const std::optional<std::string>& to_id,
                            const WirePayload& p) {
  return RuntimeEvent{"wire.transferred", from_id, std::nullopt, p.corr,
                      json{{"corr", optional_text(p.corr)},
                           {"digest", payload_digest(p.body)},
                           {"from", optional_text(from_id)},
                           {"size", p.body.size()},
                           {"to", optional_text(to_id)}}};
}

// The prompt an agent gets for a payload: outside text keeps its origin and
// arrives framed; the engine's own payloads (timers, manual fires, scripts)
// arrive as trigger text.
InboundPrompt inbound_of(WirePayload& p, const std::string& agent) {
  InboundPrompt in;
  in.to = agent;
  in.body = std::move(p.body);
  in.corr = std::move(p.corr);
  in.open = true;
  in.admitted = p.admitted;
  if (p.origin) {
    in.from = *p.origin;
    in.framed = true;
    in.engine_origin = true;  // the origin word is the engine's, not a node's
  } else {
    in.from = "trigger";
  }
  return in;
}

}  // namespace

void wire_drain_system(ecs::World& w) {
  auto& queue = w.init_resource<EngineEventQueue>();
  const EventSink* sink = w.get_resource<EventSink>();
  const InboundChannel* inbound = w.get_resource<InboundChannel>();
  std::optional<bool> direct;  // read once per frame, only when an agent-bound wire needs it
  for (auto [e, wire, buffer] : w.view<const Wire, Buffer>().changed<Buffer>()) {
    if (buffer.read().queue.empty()) continue;
    const TargetKind kind = target_kind(w, wire.to);
    if (kind == TargetKind::kNone) continue;
    if (kind == TargetKind::kAgent) {
      if (!direct) direct = direct_inbox_enabled();
      if (!*direct || !inbound) continue;
    }
    const std::string from_label = node_label(w, wire.from), to_label = node_label(w, wire.to);
    const auto from_id = node_id_of(w, wire.from), to_id = node_id_of(w, wire.to);
    auto taken = std::exchange(buffer->queue, {});
    size_t dropped = 0;
    size_t lost = 0;
    if (kind == TargetKind::kAgent) {
      const std::string& agent = w.get<protocol::NodeName>(wire.to)->value;
      for (auto& p : taken) {
        auto event = transfer_event(from_id, to_id, p);
        if (!inbound->tx.send(inbound_of(p, agent))) {
          ++lost;
          continue;
        }
        if (sink) emit_runtime_event(*sink, std::move(event));
      }
      queue.push(fmt::format("WIRE    {}→{} → inbox {}", from_label, to_label, taken.size()));
    } else {
      auto target = w.get_mut<Buffer>(wire.to);
      for (auto& p : taken) {
        auto event = transfer_event(from_id, to_id, p);
        if (!push_bounded(target.get(), std::move(p))) {
          ++dropped;
          continue;
        }
        if (sink) emit_runtime_event(*sink, std::move(event));
      }
      queue.push(fmt::format("WIRE    {}→{} drained {}", from_label, to_label, taken.size()));
    }
    if (dropped > 0)
      queue.push(fmt::format("WARN    {}→{} dropped {} (target buffer full)", from_label, to_label, dropped));
    if (lost > 0)
      queue.push(fmt::format("WARN    {}→{} lost {} (inbound prompt channel closed)", from_label, to_label, lost));
  }
}

}  // namespace vumo::runtime::wires
