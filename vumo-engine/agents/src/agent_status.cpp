#include "vumo/engine/agents/agent_status.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vumo/engine/agents/client_list.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/agents/agent_hosting.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/agents/principal_binding.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::engine::agents {

namespace pc = protocol;

namespace {

struct StartEntry {
  std::string agent;
  std::string owner;
  PeerId peer;
};

bool is_connected(const ClientLinks& links, const PeerId& peer) {
  return std::any_of(links.links.begin(), links.links.end(), [&](const ClientLink& l) { return l.peer == peer; });
}

std::vector<net::AgentStatusReport> take_status_reports(ClientLink& link) {
  std::vector<net::AgentStatusReport> out;
  std::deque<commands::ClientMessage> rest;
  for (auto& m : link.received) {
    if (auto* r = std::get_if<net::AgentStatusReport>(&m)) {
      out.push_back(std::move(*r));
    } else {
      rest.push_back(std::move(m));
    }
  }
  link.received = std::move(rest);
  return out;
}

}  // namespace

void autostart_placed_tui_agents(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links || !w.get_resource<board::EngineSnapshot>() || !w.get_resource<runtime::principals::CapRegistry>()) return;
  auto keys = client_owner_keys(*links, w.init_resource<commands::PrincipalBindings>());
  if (keys.empty()) return;
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first.client_id < b.first.client_id; });
  const auto& no_autostart = w.init_resource<NoAutostart>();
  const auto& hosts = *w.get_resource<HostRegistry>();
  const auto& owners = *w.get_resource<AgentOwners>();
  std::vector<StartEntry> starts;
  for (auto [e, id, kind] : w.view<const pc::NodeId, const pc::AgentKind>()) {
    if (kind != pc::AgentKind::Tui || no_autostart.ids.count(id.value)) continue;
    if (auto host = hosts.host_of(id.value); host && is_connected(*links, *host)) continue;
    auto owner = owners.by_agent.find(id.value);
    if (owner == owners.by_agent.end()) continue;
    auto link = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.second == owner->second; });
    if (link == keys.end()) continue;
    starts.push_back({id.value, owner->second, link->first});
  }
  if (starts.empty()) return;
  std::vector<std::string> lines;
  const LogFn log = board::board_log_fn(w);
  for (auto& s : starts) {
    HostingCtx ctx = hosting_ctx(w, lines);
    if (auto r = send_agent_start(ctx, s.agent, s.peer, s.owner); r) {
      log(LogLevel::kInfo, fmt::format("[engine] AUTOSTART agent {} (host {})", s.agent, s.peer.text()));
    } else {
      log(LogLevel::kError, fmt::format("[engine] AUTOSTART {}: {}", s.agent, r.error()));
    }
  }
  commands::send_log_lines(*links, lines);
}

void apply_agent_status_reports(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links) return;
  auto& watch = w.init_resource<AgentStatusWatch>();
  const auto& hosts = *w.get_resource<HostRegistry>();
  const LogFn log = board::board_log_fn(w);
  std::vector<std::string> lines;
  for (auto& link : links->links) {
    for (const auto& report : take_status_reports(link)) {
      // Only the host knows the agent's terminal; anyone else's report is noise.
      const auto host = hosts.host_of(report.agent_id);
      if (!host || *host != link.peer) continue;
      if (!watch.reported.insert(report.agent_id).second) continue;
      std::optional<std::string> kind_text;
      bool known = false;
      for (auto [e, id] : w.view<const pc::NodeId>().with<pc::AgentStatus>()) {
        if (id.value != report.agent_id) continue;
        known = true;
        const auto* kind = w.get<pc::AgentKind>(e);
        kind_text = kind ? fmt::format("Some({})", enum_names(*kind)[static_cast<size_t>(*kind)]) : "None";
        break;
      }
      std::string line =
          known ? fmt::format("REJECT AgentStatusReport {} ({}): engine-authoritative stream-derived status",
                              report.agent_id, *kind_text)
                : fmt::format("REJECT AgentStatusReport {}: unknown agent", report.agent_id);
      log(LogLevel::kInfo, "[engine] " + line);
      lines.push_back(std::move(line));
    }
  }
  commands::send_log_lines(*links, lines);
}

void detect_started_not_streaming_at(ecs::World& w, uint64_t now_ms) {
  const auto* hosts = w.get_resource<HostRegistry>();
  const auto* progress = w.get_resource<AgentProgress>();
  if (!hosts || !progress) return;
  auto& watch = w.init_resource<AgentStatusWatch>();
  const uint64_t cutoff = now_ms > kNotStreamingAfterMs ? now_ms - kNotStreamingAfterMs : 0;
  const LogFn log = board::board_log_fn(w);
  for (auto [e, id, status] : w.view<const pc::NodeId, const pc::AgentStatus>()) {
    const std::string& agent = id.value;
    if (status != pc::AgentStatus::Idle || !hosts->host_of(agent) || progressed_since(*progress, agent, cutoff)) {
      watch.silent_since.erase(agent);
      watch.silent_reported.erase(agent);
      continue;
    }
    const uint64_t first = watch.silent_since.try_emplace(agent, now_ms).first->second;
    const uint64_t idle = now_ms > first ? now_ms - first : 0;
    if (idle < kNotStreamingAfterMs || !watch.silent_reported.insert(agent).second) continue;
    sink::Fields fields;
    fields.detail = fmt::format(
        "agent {}: hosted but no raw-stream progress and still Idle for ~{}s — started, not streaming (transcript "
        "tailer not shipping: empty token / collided-lossy project-dir / upload unresolved). Delivery is "
        "UNAFFECTED (local injection; its failure detector reads the stream, not this status); only the status "
        "DISPLAY is stuck until the stream arrives.",
        agent, idle / 1000);
    fields.duration_ms = idle;
    fields.agent_id = agent;
    sink::sink_emit(sink::Severity::Warn, sink::EventCode::EngineAgentStartedNotStreaming, std::move(fields));
    log(LogLevel::kWarning,
        fmt::format("[engine] started-not-streaming agent {} (hosted, no stream, Idle ~{}s)", agent, idle / 1000));
  }
}

void detect_started_not_streaming(ecs::World& w) {
  auto& watch = w.init_resource<AgentStatusWatch>();
  const auto now = std::chrono::steady_clock::now();
  if (watch.last_check && now - *watch.last_check < kNotStreamingPeriod) return;
  watch.last_check = now;
  detect_started_not_streaming_at(w, wall_now_ms());
}

}  // namespace vumo::engine::agents
