// drain_agent_control_requests (agent start and stop through the API) and
// drain_breakglass (the recovery socket's notices).
#include <fmt/format.h>

#include "vumo/engine/agents/client_list.hpp"
#include "vumo/engine/agents/drain_lines.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"

namespace vumo::engine::drains {

using agents::AgentOwners;
using agents::BreakglassRx;
using agents::find_candidate;
using agents::host_of_agent;
using agents::HostCandidate;
using agents::HostRegistry;
using agents::is_cloud_agent;
using agents::NoAutostart;
using agents::send_collected_lines;
using agents::sorted_clients;
using agents::start_terminal_agent;
using agents::stop_terminal_agent;
using chain::chain_append;
using chain::CorrLineage;
using commands::ClientLinks;
using commands::PeerId;

using vumo::runtime::wires::answer_after_commit;
using vumo::runtime::wires::kChangeNotSaved;

namespace {

using Done = runtime::api::ApiAgentControlReply::Done;
using ControlRefused = runtime::api::ApiAgentControlReply::Refused;

// Only agent nodes answer to a start or stop: a context or table node named
// here is no agent, whatever else shares its id or name.
const core::AgentNode* resolve_agent(const core::GridSnapshot& snap, std::string_view text) {
  auto is_agent = [](const core::AgentNode& n) { return board::node_kind_of(n) == core::NodeKind::Agent; };
  for (const auto& n : snap.agents)
    if (n.id == text && is_agent(n)) return &n;
  for (const auto& n : snap.agents)
    if (n.name == text && is_agent(n)) return &n;
  return nullptr;
}

struct ControlRun {
  ecs::World& w;
  const core::GridSnapshot& snap;
  std::vector<std::string> lines;

  runtime::api::ApiAgentControlReply handle(const runtime::api::ApiAgentControlRequest& r) {
    const core::AgentNode* agent = resolve_agent(snap, r.agent);
    if (!agent) return {ControlRefused{404, fmt::format("no agent '{}'", r.agent)}};
    const std::string id = agent->id;
    auto& owners = *w.get_resource<AgentOwners>();
    if (r.caller && *r.caller != id && host_of_agent(owners, id) != r.caller)
      return {ControlRefused{403, "caller has no authority over this agent"}};
    auto& hosts = *w.get_resource<HostRegistry>();
    auto& no_autostart = *w.get_resource<NoAutostart>();
    if (!r.start) {
      auto peer = hosts.host_of(id);
      if (!peer) return {Done{"already_stopped", id, std::nullopt}};
      const PeerId host = *peer;
      if (auto stopped = stop_terminal_agent(w, id, host, lines); !stopped)
        return {ControlRefused{500, stopped.error()}};
      no_autostart.ids.insert(id);
      return {Done{"stopped", id, host.text()}};
    }
    if (is_cloud_agent(snap, id))
      return {ControlRefused{422, "cloud agent bodies are engine-managed (never host-pinned)"}};
    const auto clients = sorted_clients(w);
    if (auto peer = hosts.host_of(id); peer && find_candidate(clients, *peer))
      return {Done{"already_running", id, peer->text()}};
    const HostCandidate* host = nullptr;
    if (auto owner = host_of_agent(owners, id)) {
      for (const auto& c : clients)
        if (c.owner == *owner) {
          host = &c;
          break;
        }
    }
    if (!host && !clients.empty()) host = &clients.front();
    if (!host) return {ControlRefused{409, "no connected client available to host on"}};
    if (auto started = start_terminal_agent(w, id, *host, lines); !started)
      return {ControlRefused{500, started.error()}};
    no_autostart.ids.erase(id);
    return {Done{"started", id, host->peer.text()}};
  }
};

}  // namespace

void drain_agent_control_requests(ecs::World& w) {
  auto* rx = w.get_resource<runtime::api::ApiAgentControlRx>();
  auto* es = w.get_resource<board::EngineSnapshot>();
  if (!rx || !es || !w.get_resource<ClientLinks>()) return;
  auto requests = rx->rx.drain();
  if (requests.empty()) return;
  w.init_resource<NoAutostart>();
  ControlRun run{w, es->board, {}};
  for (auto& r : requests) {
    runtime::api::ApiAgentControlReply answer = run.handle(r);
    std::optional<runtime::api::ApiAgentControlReply> if_not_saved;
    if (std::holds_alternative<Done>(answer.outcome))
      if_not_saved =
          runtime::api::ApiAgentControlReply{ControlRefused{503, std::string(runtime::wires::kChangeNotSaved)}};
    runtime::wires::answer_after_commit(w, std::move(r.reply), std::move(answer), std::move(if_not_saved));
  }
  send_collected_lines(w, run.lines);
}

void drain_breakglass(ecs::World& w) {
  auto* rx = w.get_resource<BreakglassRx>();
  auto* chain = w.get_resource<board::Chain>();
  if (!rx || !chain) return;
  auto notices = rx->rx.drain();
  if (notices.empty()) return;
  auto& lineage = *w.get_resource<CorrLineage>();
  const LogFn log = board::board_log_fn(w);
  for (auto& note : notices) {
    board::board_log(w, LogLevel::kWarning, "[engine] auth.breakglass: " + note);
    (void)chain_append(chain, lineage, log, core::ActorSystem{}, "auth.breakglass", std::nullopt, std::nullopt,
                       nlohmann::json{{"note", note}});
    if (auto* links = w.get_resource<ClientLinks>()) send_log_lines(*links, {"BREAK-GLASS: " + note});
  }
}

}  // namespace vumo::engine::drains
