#include "vumo/engine/startup/api_publishers.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/runtime/runtime_resources.hpp"
#include "vumo/engine/startup/webhook_server_start.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/runtime/scopes.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::startup {

namespace {

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

template <class T>
void sort_by_id(std::vector<T>& list) {
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

bool same(const vumo::runtime::NodeInfo& a, const vumo::runtime::NodeInfo& b) {
  return std::tie(a.id, a.name, a.kind, a.graph_query, a.endpoint_auth) ==
         std::tie(b.id, b.name, b.kind, b.graph_query, b.endpoint_auth);
}
bool same(const vumo::runtime::AgentInfo& a, const vumo::runtime::AgentInfo& b) {
  return std::tie(a.id, a.name, a.kind, a.status, a.hosted, a.gx, a.gy, a.model, a.harness, a.slug) ==
         std::tie(b.id, b.name, b.kind, b.status, b.hosted, b.gx, b.gy, b.model, b.harness, b.slug);
}

// Swaps the list in only when it differs from what readers have.
template <class T>
void publish(vumo::runtime::SharedSnapshot<std::vector<T>>& snapshot, std::vector<T> next) {
  auto current = snapshot.read();
  const bool unchanged = current->size() == next.size() &&
                         std::equal(next.begin(), next.end(), current->begin(),
                                    [](const T& a, const T& b) { return same(a, b); });
  if (unchanged) return;
  snapshot.replace(std::move(next));
}

template <class E>
std::string enum_text(E value) {
  return std::string(enum_names(value)[static_cast<size_t>(value)]);
}

}  // namespace

bool is_wired_auth_mode(std::string_view mode) {
  std::string lower(trimmed(mode));
  if (lower.empty()) return false;
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower != "public";
}

std::vector<vumo::runtime::NodeInfo> build_api_nodes(ecs::World& w) {
  std::vector<vumo::runtime::NodeInfo> out;
  for (auto [e, id] : w.view<const protocol::NodeId>()) {
    const auto* name = w.get<protocol::NodeName>(e);
    const auto* kind = w.get<protocol::NodeKindTag>(e);
    if (!name || !kind) continue;
    vumo::runtime::NodeInfo n;
    n.id = id.value;
    n.name = name->value;
    n.kind = enum_text(kind->value);
    if (kind->value == protocol::ProtocolNodeKind::Graph) {
      if (const auto* q = w.get<protocol::PortalAggregate>(e); q && !trimmed(q->value).empty()) n.graph_query = q->value;
    }
    if (kind->value == protocol::ProtocolNodeKind::Endpoint) {
      if (const auto* mode = w.get<board::EndpointAuthMode>(e); mode && is_wired_auth_mode(mode->value)) {
        n.endpoint_auth = vumo::runtime::EndpointAuth::kWired;
      }
    }
    out.push_back(std::move(n));
  }
  sort_by_id(out);
  return out;
}

std::vector<vumo::runtime::AgentInfo> build_api_agents(ecs::World& w) {
  std::vector<vumo::runtime::AgentInfo> out;
  const auto* hosts = w.get_resource<engine::runtime::HostRegistry>();
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  for (auto [e, id] : w.view<const protocol::NodeId>()) {
    const auto* name = w.get<protocol::NodeName>(e);
    const auto* status = w.get<protocol::AgentStatus>(e);
    if (!name || !status) continue;
    vumo::runtime::AgentInfo a;
    a.id = id.value;
    a.name = name->value;
    const auto* kind = w.get<protocol::AgentKind>(e);
    a.kind = kind && *kind == protocol::AgentKind::Cloud ? "Cloud" : "Tui";
    a.status = enum_text(*status);
    a.hosted = hosts && hosts->by_agent.count(id.value) > 0;
    if (const auto* pos = w.get<protocol::GridPos>(e)) {
      a.gx = pos->x;
      a.gy = pos->y;
    }
    if (const auto* m = w.get<protocol::AgentModel>(e)) a.model = m->value;
    if (const auto* h = w.get<protocol::AgentHarness>(e)) a.harness = h->value;
    if (snap) {
      if (auto it = snap->board.agent_slugs.find(id.value); it != snap->board.agent_slugs.end() && !it->second.empty()) {
        a.slug = it->second;
      }
    }
    out.push_back(std::move(a));
  }
  sort_by_id(out);
  return out;
}

namespace {

// What a publisher's last build read, so a frame in which none of it
// changed builds nothing.
struct ApiNodesMemo {
  bool built = false;
  size_t node_entities = 0;
};
struct ApiAgentsMemo {
  bool built = false;
  size_t node_entities = 0;
  std::vector<std::string> hosted;                 // agent ids with a host
  std::map<std::string, std::string> agent_slugs;  // the board's slugs
};

// Whether a node was spawned or despawned, or one of `Cs` inserted or
// written, since the calling system last ran; remembers the node count.
template <class... Cs>
bool nodes_touched(ecs::World& w, size_t& node_entities) {
  const size_t count = w.view<const protocol::NodeId>().count();
  const bool touched = count != node_entities || !w.view<const protocol::NodeId>().changed_any<Cs...>().empty();
  node_entities = count;
  return touched;
}

std::vector<std::string> hosted_agents(ecs::World& w) {
  std::vector<std::string> out;
  if (const auto* hosts = w.get_resource<engine::runtime::HostRegistry>()) {
    for (const auto& [agent, peer] : hosts->by_agent) out.push_back(agent);
  }
  return out;
}

}  // namespace

void publish_api_nodes(ecs::World& w) {
  auto* publisher = w.get_resource<ApiNodesPublisher>();
  if (!publisher || !publisher->nodes) return;
  auto& memo = w.init_resource<ApiNodesMemo>();
  const bool touched = nodes_touched<protocol::NodeId, protocol::NodeName, protocol::NodeKindTag,
                                     protocol::PortalAggregate, board::EndpointAuthMode>(w, memo.node_entities);
  if (memo.built && !touched) return;
  memo.built = true;
  publish(*publisher->nodes, build_api_nodes(w));
}

void publish_api_agents(ecs::World& w) {
  auto* publisher = w.get_resource<ApiAgentsPublisher>();
  if (!publisher || !publisher->agents) return;
  auto& memo = w.init_resource<ApiAgentsMemo>();
  bool touched = nodes_touched<protocol::NodeId, protocol::NodeName, protocol::AgentStatus, protocol::AgentKind,
                               protocol::GridPos, protocol::AgentModel, protocol::AgentHarness>(w, memo.node_entities);
  // Hosting and slugs live in resources, which keep no change ticks: they
  // are compared with what the last build saw.
  auto hosted = hosted_agents(w);
  if (hosted != memo.hosted) {
    memo.hosted = std::move(hosted);
    touched = true;
  }
  if (const auto* snap = w.get_resource<board::EngineSnapshot>(); snap && snap->board.agent_slugs != memo.agent_slugs) {
    memo.agent_slugs = snap->board.agent_slugs;
    touched = true;
  }
  if (memo.built && !touched) return;
  memo.built = true;
  publish(*publisher->agents, build_api_agents(w));
}

DataGrants build_data_grants(ecs::World& w) {
  DataGrants out;
  const auto* store = w.get_resource<store::StoreHandle>();
  for (auto [e, link, kind] : w.view<const protocol::WireLink, const protocol::WireKind>()) {
    if (kind != protocol::WireKind::DataAccess) continue;
    // A wire whose value cannot be known (no store, or a mirror that missed
    // it) grants nothing: read as "" it would grant everything.
    const auto scope = store::wire_grant_scope(store, link.from_id, link.to_id);
    if (scope.denied) continue;
    vumo::runtime::ScopeGrant grant = vumo::runtime::ScopeGrant::Only();
    if (auto parsed = vumo::runtime::parse_perms(scope.value)) {
      grant = *parsed;
    } else {
      out.warnings.push_back(fmt::format("{} -> {} value {}: {}", link.from_id, link.to_id,
                                         nlohmann::json(scope.value).dump(), parsed.error().text()));
    }
    auto key = vumo::runtime::grant_pair(link.from_id, link.to_id);
    if (auto it = out.grants.find(key); it != out.grants.end()) {
      it->second = vumo::runtime::merge_grant_scopes(it->second, grant);
    } else {
      out.grants.emplace(std::move(key), grant);
    }
  }
  return out;
}

void publish_data_grants(ecs::World& w) {
  auto* publisher = w.get_resource<ApiGrantsPublisher>();
  if (!publisher || !publisher->grants) return;
  auto next = build_data_grants(w);
  if (*publisher->grants->read() == next.grants) return;
  // Logged only when the table changes, so a lasting bad value is told once.
  for (const auto& warning : next.warnings) {
    board::board_log(w, LogLevel::kError,
                     fmt::format("[engine] DataAccess wire {} — UNPARSEABLE permission value: treating as NO grant "
                                 "(fail closed); re-grant it with valid perms",
                                 warning));
  }
  publisher->grants->replace(std::move(next.grants));
}

}  // namespace vumo::engine::startup
