#include "vumo/engine/agents/agent_hosting.hpp"

#include <fmt/format.h>

#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/board/swarm_preamble.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/agents/held_prompts.hpp"
#include "vumo/engine/agents/hosting.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {

namespace {

// Records the hosting and sends the Start; the raw send error on failure.
base::Result<void> launch(HostingCtx& ctx, const std::string& agent_id, const PeerId& peer, std::string owner) {
  ctx.owners.by_agent[agent_id] = std::move(owner);
  ctx.hosts.by_agent[agent_id] = peer;
  // The token a restart replaces must die with it, not live out its session.
  revoke_agent_principal(ctx.principals, ctx.store, agent_id, "start-agent", ctx.log);
  std::optional<std::string> token;
  if (ctx.caps) {
    const uint64_t epoch = ctx.principals ? ctx.principals->principal_epoch(agent_id) : 0;
    token = ctx.caps->mint_cap_token(agent_id, epoch);
    issue_agent_session(ctx.principals, ctx.store, agent_id, *token, ctx.log);
  }
  net::AgentControl control;
  control.agent_id = agent_id;
  control.action = net::AgentActionKind::Start;
  control.launch = agent_launch_config(ctx.world, ctx.board, agent_id, std::move(token));
  if (!ctx.links) return base::Err("no client links (server not running)");
  return commands::send_to_peer(*ctx.links, peer, std::move(control));
}

void collect(HostingCtx& ctx, std::string line) {
  ctx.log(LogLevel::kInfo, "[engine] " + line);
  ctx.lines.push_back(std::move(line));
}

void redeliver(HostingCtx& ctx, const std::string& agent_id, const PeerId& peer) {
  if (ctx.links) redeliver_held_prompts(ctx.held, agent_id, peer, *ctx.links, ctx.lines, ctx.log);
}

// A host principal is present while some link is bound to it, or, for the
// "peer:" form, while that very link is connected.
bool host_present(const ecs::World& w, const std::string& host, const std::set<PeerId>& connected) {
  if (const auto* bindings = w.get_resource<commands::PrincipalBindings>()) {
    for (const auto& [peer_text, b] : bindings->by_peer)
      if (b.principal_id == host) return true;
  }
  for (const auto& p : connected)
    if (host == "peer:" + p.text()) return true;
  return false;
}

}  // namespace

HostingCtx hosting_ctx(ecs::World& w, std::vector<std::string>& lines) {
  return HostingCtx{w,
                    w.get_resource<board::EngineSnapshot>()->board,
                    w.get_resource<runtime::principals::CapRegistry>(),
                    w.get_resource<runtime::principals::PrincipalRegistry>(),
                    w.get_resource<store::StoreHandle>(),
                    *w.get_resource<AgentOwners>(),
                    *w.get_resource<HostRegistry>(),
                    *w.get_resource<HeldPrompts>(),
                    w.get_resource<ClientLinks>(),
                    lines,
                    board::board_log_fn(w)};
}

void issue_agent_session(runtime::principals::PrincipalRegistry* principals, const store::StoreHandle* store,
                         const std::string& agent_id, const std::string& token, const LogFn& log) {
  if (!principals) return;
  auto record =
      principals->register_session(runtime::principals::Principal{runtime::principals::PrincipalKind::kAgent, agent_id},
                                   token, kAgentSessionLifetimeMs, wall_now_ms());
  if (!store) return;
  if (auto r = store::persist_session(*store, record); !r) {
    log(LogLevel::kWarning, fmt::format("[engine] AUTH agent session persist failed for {}: {}", agent_id, r.error()));
  }
}

void revoke_agent_principal(runtime::principals::PrincipalRegistry* principals, const store::StoreHandle* store,
                            const std::string& agent_id, std::string_view trigger, const LogFn& log) {
  if (!principals) return;
  const uint64_t epoch = principals->revoke_principal(agent_id, trigger);
  if (!store) return;
  if (auto r = store::persist_principal_epoch(*store, agent_id, epoch); !r) {
    log(LogLevel::kWarning, fmt::format("[engine] AUTH agent epoch persist failed for {}: {}", agent_id, r.error()));
  }
}

net::LaunchConfig agent_launch_config(ecs::World& w, const core::GridSnapshot& board, const std::string& agent_id,
                                      std::optional<std::string> token) {
  net::LaunchConfig launch;
  std::string name;
  std::string system_prompt;
  if (const auto* node = board::find_agent(board, agent_id)) {
    name = node->name;
    system_prompt = node->system_prompt;
    launch.projects = node->projects;
  }
  for (const auto& [id, ctx_name] : board::context_entries_for_agent(board, agent_id)) {
    std::string text;
    if (auto e = board::find_node_entity(w, id)) {
      if (const auto* doc = w.get<protocol::DocText>(*e)) text = doc->value;
    }
    launch.injected_context.push_back({ctx_name, std::move(text)});
  }
  launch.comms_peers = board::comms_peers_of(board, agent_id);
  launch.system_prompt = board::compose_swarm_preamble(system_prompt, name, launch.comms_peers);
  launch.jaxo_token = std::move(token);
  return launch;
}

base::Result<void> send_agent_start(HostingCtx& ctx, const std::string& agent_id, const PeerId& peer,
                                    std::string owner) {
  if (auto sent = launch(ctx, agent_id, peer, std::move(owner)); !sent) {
    return base::Err("failed to send AgentControl Start: {}", sent.error());
  }
  collect(ctx, fmt::format("APPLY StartAgent {} (host {})", agent_id, peer.text()));
  redeliver(ctx, agent_id, peer);
  return {};
}

base::Result<void> stop_agent(HostingCtx& ctx, const std::string& agent_id, const PeerId& host) {
  net::AgentControl control;
  control.agent_id = agent_id;
  control.action = net::AgentActionKind::Stop;
  if (!ctx.links) return base::Err("failed to send AgentControl Stop: no client links (server not running)");
  if (auto sent = commands::send_to_peer(*ctx.links, host, std::move(control)); !sent) {
    return base::Err("failed to send AgentControl Stop: {}", sent.error());
  }
  ctx.owners.by_agent.erase(agent_id);
  ctx.hosts.by_agent.erase(agent_id);
  if (ctx.caps) ctx.caps->reset_agent_entry(agent_id);
  revoke_agent_principal(ctx.principals, ctx.store, agent_id, "stop-agent", ctx.log);
  collect(ctx, fmt::format("APPLY StopAgent {} (tui token revoked)", agent_id));
  return {};
}

void agent_control_command(ecs::World& w, const PeerId& sender, const std::optional<commands::PeerBinding>& binding,
                           const std::string& agent_id, bool start, const std::set<PeerId>& connected,
                           std::vector<std::string>& lines) {
  HostingCtx ctx = hosting_ctx(w, lines);
  auto& no_autostart = w.init_resource<NoAutostart>();
  const char* verb = start ? "StartAgent" : "StopAgent";
  auto reject = [&](std::string_view why) { collect(ctx, fmt::format("REJECT {} {}: {}", verb, agent_id, why)); };
  const auto* node = board::find_agent(ctx.board, agent_id);
  if (!node || board::node_kind_of(*node) != core::NodeKind::Agent) return reject("unknown or non-agent node");
  if (!start) {
    auto host = ctx.hosts.host_of(agent_id);
    if (!host) return reject("not hosted");
    if (*host != sender) return reject(fmt::format("not the host (host is {})", host->text()));
    // The sender's link is the host's: stop_agent sends there.
    if (auto stopped = stop_agent(ctx, agent_id, sender); !stopped) {
      const std::string_view prefix = "failed to send AgentControl Stop: ";
      std::string_view error = stopped.error();
      if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
      ctx.log(LogLevel::kError, fmt::format("[engine] failed to send AgentControl: {}", error));
      return;
    }
    no_autostart.ids.insert(agent_id);
    return;
  }
  if (is_cloud_agent(ctx.board, agent_id)) return reject("Cloud agent is body-owned (never host-pinned)");
  const std::string principal = binding ? binding->principal_id : "peer:" + sender.text();
  if (auto host = host_of_agent(ctx.owners, agent_id);
      host && *host != principal && host_present(w, *host, connected)) {
    return reject(fmt::format("already hosted by principal {}", *host));
  }
  no_autostart.ids.erase(agent_id);
  if (auto sent = launch(ctx, agent_id, sender, principal); !sent) {
    ctx.log(LogLevel::kError, fmt::format("[engine] failed to send AgentControl: {}", sent.error()));
  } else {
    collect(ctx, fmt::format("APPLY StartAgent {} (host {})", agent_id, sender.text()));
  }
  // A failed send keeps the hosting; the held prompts follow it either way.
  redeliver(ctx, agent_id, sender);
}

}  // namespace vumo::engine::agents
