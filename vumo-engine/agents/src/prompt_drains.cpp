#include "vumo/engine/agents/prompt_drains.hpp"

#include <fmt/format.h>

#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/agents/prompt_routing.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::agents {

namespace {

// What every prompt drain routes with; none while a required part is absent.
struct RouteParts {
  board::Chain* chain;
  board::EngineSnapshot* snap;
  ClientLinks* links;
};

std::optional<RouteParts> route_parts(ecs::World& w) {
  auto* chain = w.get_resource<board::Chain>();
  auto* snap = w.get_resource<board::EngineSnapshot>();
  auto* links = w.get_resource<ClientLinks>();
  if (!chain || !snap || !links) return std::nullopt;
  return RouteParts{chain, snap, links};
}

RouteContext route_context(ecs::World& w, const RouteParts& parts, const board::CommsPairs& comms,
                           std::vector<std::string>& lines) {
  return RouteContext{parts.chain,
                      *w.get_resource<CorrLineage>(),
                      *w.get_resource<HeldPrompts>(),
                      w.get_resource<store::StoreHandle>(),
                      *w.get_resource<HostRegistry>(),
                      w.get_resource<runtime::principals::CapRegistry>(),
                      comms,
                      parts.snap->board,
                      parts.links,
                      lines,
                      board::board_log_fn(w),
                      w.get_resource<runtime::wires::HeldLoad>()};
}

}  // namespace

bool open_origin_word(std::string_view from) { return from == "trigger" || from == "loader"; }

void drain_api_prompts(ecs::World& w) {
  auto* rx = w.get_resource<ApiPromptRx>();
  auto* identity = w.get_resource<ApiActorIdentity>();
  if (!rx || !identity) return;
  auto parts = route_parts(w);
  if (!parts) return;
  auto requests = rx->rx.drain();
  if (requests.empty()) return;
  const board::CommsPairs comms = board::comms_edges(parts->snap->board);
  std::vector<std::string> lines;
  RouteContext ctx = route_context(w, *parts, comms, lines);
  for (auto& r : requests) {
    PromptInput in;
    in.actor = core::ActorUser{identity->text, r.agent};
    in.from = r.agent ? *r.agent : std::move(r.from);
    in.to = std::move(r.to);
    in.body = std::move(r.content);
    in.open = !r.agent.has_value();
    r.reply.send(route_prompt(ctx, std::move(in)));
  }
  send_log_lines(*parts->links, lines);
}

void drain_inbound_prompts(ecs::World& w) {
  auto* rx = w.get_resource<InboundRx>();
  if (!rx) return;
  auto parts = route_parts(w);
  if (!parts) return;
  auto prompts = rx->rx.drain();
  if (prompts.empty()) return;
  w.init_resource<board::Connectivity>();
  const board::CommsPairs& comms = w.get_resource<board::Connectivity>()->pairs;
  std::vector<std::string> lines;
  RouteContext ctx = route_context(w, *parts, comms, lines);
  for (auto& p : prompts) {
    PromptInput in;
    in.open = p.open || open_origin_word(p.from);
    in.from = std::move(p.from);
    in.to = std::move(p.to);
    in.body = std::move(p.body);
    in.corr = std::move(p.corr);
    in.framed = p.framed;
    in.engine_origin = p.engine_origin;
    in.admitted = p.admitted;
    route_prompt(ctx, std::move(in));
  }
  send_log_lines(*parts->links, lines);
}

void route_client_prompt(ecs::World& w, const PeerId& peer, const net::cmd::Prompt& cmd, const board::CommsPairs& comms,
                         std::vector<std::string>& lines) {
  auto parts = route_parts(w);
  if (!parts) return;
  RouteContext ctx = route_context(w, *parts, comms, lines);
  PromptInput in;
  in.actor = core::ActorUser{peer.text(), std::nullopt};
  in.from = cmd.from;
  in.to = cmd.to_agent_id;
  in.body = cmd.content;
  in.open = cmd.from == "loader";
  route_prompt(ctx, std::move(in));
}

runtime::wires::PromptState prompt_state_of(std::string_view prompt_id, const HeldPrompts& held,
                                            const AgentProgress& progress, const store::StoreHandle* store,
                                            const runtime::principals::CapRegistry* caps, uint64_t now_ms,
                                            const LogFn& log) {
  if (const HeldPrompt* p = held.find(prompt_id)) {
    auto it = progress.by_agent.find(p->to_agent_id);
    if (it != progress.by_agent.end() && it->second.at_ms >= p->created_ms) {
      const int64_t thinking = static_cast<int64_t>(now_ms) - static_cast<int64_t>(p->created_ms);
      return runtime::wires::PromptRecipientThinking{static_cast<int64_t>(it->second.at_ms),
                                                     thinking < 0 ? 0 : thinking};
    }
    return runtime::wires::PromptPending{};
  }
  if (store) {
    auto acked = store::mailbox_message_acked(*store, std::string(prompt_id));
    if (!acked) {
      log(LogLevel::kWarning, "[engine] prompt-state mailbox query failed: " + acked.error());
    } else if (*acked) {
      return **acked ? runtime::wires::PromptState{runtime::wires::PromptDelivered{}}
                     : runtime::wires::PromptState{runtime::wires::PromptPending{}};
    }
  }
  if (caps && caps->mailbox_message_state(prompt_id)) return runtime::wires::PromptPending{};
  return runtime::wires::PromptUnknown{};
}

void drain_state_queries(ecs::World& w) {
  auto* rx = w.get_resource<ApiStateRx>();
  if (!rx) return;
  auto queries = rx->rx.drain();
  if (queries.empty()) return;
  const auto& held = *w.get_resource<HeldPrompts>();
  const auto& progress = *w.get_resource<AgentProgress>();
  const auto* store = w.get_resource<store::StoreHandle>();
  const auto* caps = w.get_resource<runtime::principals::CapRegistry>();
  const uint64_t now_ms = wall_now_ms();
  const LogFn log = board::board_log_fn(w);
  for (auto& q : queries) q.reply.send(prompt_state_of(q.prompt_id, held, progress, store, caps, now_ms, log));
}

}  // namespace vumo::engine::agents
