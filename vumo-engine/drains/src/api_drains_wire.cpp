// drain_api_wires: the wire, unwire, grant and revoke routes' requests.
#include <fmt/format.h>

#include "vumo/engine/agents/drain_lines.hpp"
#include "node_lookup.hpp"
#include "vumo/engine/commands/cmd_outcome.hpp"
#include "vumo/engine/commands/cmd_placement.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/agents/prompt_drains.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"

namespace vumo::engine::drains {

using agents::ApiActorIdentity;
using commands::PeerId;

using vumo::runtime::wires::answer_after_commit;

namespace {

using core::NodeKind;

bool is_resource_kind(NodeKind k) {
  return k == NodeKind::Context || k == NodeKind::Tool || k == NodeKind::Table || k == NodeKind::Vault ||
         k == NodeKind::Graph;
}

struct WireRun {
  ecs::World& w;
  commands::BoardCtx board;
  board::Chain* chain;
  std::string created_by;
  // The frame's commit makes the run's events durable before any answer.
  commands::FrameCommit& commit;

  void record(std::string_view kind, const net::Cmd& cmd, protocol::WireKind wk, const std::string& text) {
    if (!chain) return;
    std::vector<std::string> ignored;
    commands::append_cmd_event(w, chain, ignored, PeerId{}, kind, true, std::nullopt, cmd,
                               nlohmann::json{{"kind", board::wire_kind_name(wk)}}, text, &commit.events);
  }

  runtime::api::ApiWireReply handle(const runtime::api::ApiWireRequest& r) {
    auto& snap = board.snap();
    const core::AgentNode* from = resolve_node(snap, r.from);
    if (!from) return {runtime::api::ApiWireReply::Unresolved{fmt::format("from '{}' resolves to no node", r.from)}};
    const core::AgentNode* to = resolve_node(snap, r.to);
    if (!to) return {runtime::api::ApiWireReply::Unresolved{fmt::format("to '{}' resolves to no node", r.to)}};
    // Copies: the operations below change the node list.
    const std::string from_id = from->id, to_id = to->id;
    const NodeKind fk = board::node_kind_of(*from), tk = board::node_kind_of(*to);
    if (r.unwire) {
      commit.board_changed = true;
      auto kind = commands::unwire_nodes(board, from_id, to_id);
      if (!kind) return {runtime::api::ApiWireReply::Rejected{kind.error()}};
      record("graph.wire.removed", net::cmd::UnwireNodes{from_id, to_id}, *kind,
             fmt::format("APPLY (api) unwire {} -> {} ({})", from_id, to_id, board::wire_kind_name(*kind)));
      return {runtime::api::ApiWireReply::Wired{from_id, to_id, false}};
    }
    const bool access = is_access_pair(fk, tk);
    const std::string fname = board::node_name_or_id(snap, from_id), tname = board::node_name_or_id(snap, to_id);
    if (r.grant && !access)
      return {runtime::api::ApiWireReply::Rejected{fmt::format(
          "`grant` is for access capabilities; `{} → {}` is context injection / a comms edge — use `wire {} {}`", fname,
          tname, fname, tname)}};
    if (!r.grant && access) {
      const bool from_is_resource = is_resource_kind(fk);
      return {runtime::api::ApiWireReply::Rejected{fmt::format(
          "`wire` is for flow edges (comms, relations, context injection); `{} → {}` is an access grant — use "
          "`grant {} to {}`",
          fname, tname, from_is_resource ? fname : tname, from_is_resource ? tname : fname)}};
    }
    commit.board_changed = true;
    auto kind = commands::wire_nodes(board, from_id, to_id, r.value, created_by);
    if (!kind) return {runtime::api::ApiWireReply::Rejected{kind.error()}};
    record("graph.wire.created", net::cmd::WireNodes{from_id, to_id}, *kind,
           fmt::format("APPLY (api) wire {} -> {} ({})", from_id, to_id, board::wire_kind_name(*kind)));
    return {runtime::api::ApiWireReply::Wired{from_id, to_id, fk == NodeKind::Context && tk == NodeKind::Agent}};
  }
};

}  // namespace

bool is_access_pair(std::optional<core::NodeKind> from, std::optional<core::NodeKind> to) {
  if (!from || !to) return false;
  const NodeKind f = *from, t = *to;
  auto consumer = [](NodeKind k) { return k == NodeKind::Agent || k == NodeKind::Script || k == NodeKind::Endpoint; };
  switch (f) {
    case NodeKind::Tool:
    case NodeKind::Table:
    case NodeKind::Vault:
    case NodeKind::Graph:
      return consumer(t);
    case NodeKind::Context:
      return t == NodeKind::Script || t == NodeKind::Endpoint;
    case NodeKind::Script:
      return is_resource_kind(t);
    case NodeKind::Endpoint:
      return is_resource_kind(t) || t == NodeKind::Agent;
    case NodeKind::Agent:
      return is_resource_kind(t) || t == NodeKind::Endpoint;
    default:
      return false;
  }
}

void drain_api_wires(ecs::World& w) {
  auto* rx = w.get_resource<runtime::api::ApiWireRx>();
  auto* es = w.get_resource<board::EngineSnapshot>();
  if (!rx || !es) return;
  auto requests = rx->rx.drain();
  if (requests.empty()) return;
  const auto* identity = w.get_resource<ApiActorIdentity>();
  WireRun run{w, commands::BoardCtx{w, *es, w.get_resource<store::StoreHandle>()}, w.get_resource<board::Chain>(),
              identity ? identity->text : "api", w.init_resource<commands::FrameCommit>()};
  for (auto& r : requests) {
    runtime::api::ApiWireReply answer = run.handle(r);
    std::optional<runtime::api::ApiWireReply> if_not_saved;
    if (std::holds_alternative<runtime::api::ApiWireReply::Wired>(answer.outcome))
      if_not_saved = runtime::api::ApiWireReply{runtime::api::ApiWireReply::NotSaved{}};
    runtime::wires::answer_after_commit(w, std::move(r.reply), std::move(answer), std::move(if_not_saved));
  }
}

}  // namespace vumo::engine::drains
