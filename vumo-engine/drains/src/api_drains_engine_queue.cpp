// What the wire runtime and the HTTP API's side threads report: the
// runtime's operator lines, its chain events, sent e-mails and served
// endpoints.
#include <fmt/format.h>

#include "vumo/engine/agents/drain_lines.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/runtime/api/relay_records.hpp"

namespace vumo::engine::drains {

using agents::broadcast_line;
using agents::EndpointServedRx;
using agents::PendingReturnPulse;
using agents::PendingReturnPulses;
using chain::chain_append;
using chain::chain_append_text;
using chain::CorrLineage;
using commands::ClientLinks;

namespace {

using nlohmann::json;

constexpr auto kReturnPulseDelay = std::chrono::milliseconds(700);

core::Actor actor_of(const runtime::wires::RuntimeEvent& e) {
  if (e.kind == "trigger.fired") return core::ActorTrigger{e.node_id.value_or("")};
  if (e.kind == "ingress.webhook.received")
    return core::ActorWebhook{e.node_id.value_or(""), e.remote_addr.value_or("")};
  return core::ActorSystem{};
}

void pulse(ClientLinks* links, std::string from, std::string to, net::PulseKind kind) {
  if (links) send_to_all(*links, net::ActivityPulse{std::move(from), std::move(to), kind});
}

}  // namespace

void drain_engine_queue(ecs::World& w) {
  auto* queue = w.get_resource<runtime::wires::EngineEventQueue>();
  if (!queue) return;
  // Logged in one go: each request of a frame's batch left a line here.
  const auto lines = runtime::wires::take_all_events(*queue);
  if (lines.empty()) return;
  board::board_log_lines(w, LogLevel::kInfo, "[engine] ", lines);
  if (auto* links = w.get_resource<ClientLinks>())
    for (const auto& line : lines) commands::send_log_lines(*links, {line});
}

void drain_event_sink(ecs::World& w) {
  auto* rx = w.get_resource<runtime::wires::RuntimeEventRx>();
  auto* chain = w.get_resource<board::Chain>();
  if (!rx || !chain) return;
  auto events = rx->rx.drain();
  if (events.empty()) return;
  auto& lineage = *w.get_resource<CorrLineage>();
  auto* links = w.get_resource<ClientLinks>();
  const LogFn log = board::board_log_fn(w);
  for (auto& e : events) {
    if (e.kind == "wire.transferred" && e.payload.is_object()) {
      auto from = e.payload.find("from"), to = e.payload.find("to");
      if (from != e.payload.end() && to != e.payload.end() && from->is_string() && to->is_string())
        pulse(links, from->get<std::string>(), to->get<std::string>(), net::PulseKind::Prompt);
    }
    core::Actor actor = actor_of(e);  // before the kind moves on
    if (!e.payload_text.empty()) {
      (void)chain_append_text(chain, lineage, log, std::move(actor), std::move(e.kind), std::move(e.correlation_id),
                              std::nullopt, e.payload_text);
      continue;
    }
    (void)chain_append(chain, lineage, log, std::move(actor), std::move(e.kind), std::move(e.correlation_id),
                       std::nullopt, std::move(e.payload));
  }
}

void drain_email_sends(ecs::World& w) {
  auto* rx = w.get_resource<runtime::api::EmailSentRx>();
  auto* chain = w.get_resource<board::Chain>();
  if (!rx || !chain) return;
  auto notices = rx->rx.drain();
  if (notices.empty()) return;
  auto& lineage = *w.get_resource<CorrLineage>();
  const LogFn log = board::board_log_fn(w);
  for (const auto& n : notices) {
    (void)chain_append(chain, lineage, log, core::ActorAgent{n.agent_node_id}, "email.sent", std::nullopt, std::nullopt,
                       json{{"agent", n.agent_name},
                            {"agent_node_id", n.agent_node_id},
                            {"message_id", n.message_id ? json(*n.message_id) : json(nullptr)},
                            {"subject_len", n.subject_len},
                            {"to_domain", n.to_domain},
                            {"tool_node_id", n.tool_node_id}});
    broadcast_line(w, LogLevel::kInfo,
                   fmt::format("EMAIL sent by {} → @{} ({} char subject)", n.agent_name, n.to_domain, n.subject_len));
  }
}

void drain_endpoint_serves(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links) return;
  auto& pending = w.init_resource<PendingReturnPulses>().pending;
  const auto now = std::chrono::steady_clock::now();
  if (auto* rx = w.get_resource<EndpointServedRx>()) {
    for (auto& n : rx->rx.drain()) {
      pulse(links, n.endpoint_id, n.target_id, net::PulseKind::Data);
      pending.push_back({std::move(n.target_id), std::move(n.endpoint_id), now + kReturnPulseDelay});
    }
  }
  std::vector<PendingReturnPulse> due;
  std::erase_if(pending, [&](PendingReturnPulse& p) {
    if (p.due > now) return false;
    due.push_back(std::move(p));
    return true;
  });
  for (auto& p : due) pulse(links, std::move(p.from_id), std::move(p.to_id), net::PulseKind::Data);
}

}  // namespace vumo::engine::drains
