#include "vumo/engine/board/graph_queries.hpp"

#include <algorithm>

#include "vumo/core/types.hpp"

namespace vumo::engine::board {

using core::NodeKind;
using protocol::WireKind;

namespace {

enum class Role { kResource, kAgent, kScript, kEndpoint, kOther };

Role role_of(const NodeKind* kind) {
  if (!kind) return Role::kOther;
  switch (*kind) {
    case NodeKind::Context:
    case NodeKind::Tool:
    case NodeKind::Table:
    case NodeKind::Vault:
    case NodeKind::Graph:
      return Role::kResource;
    case NodeKind::Agent:
      return Role::kAgent;
    case NodeKind::Script:
      return Role::kScript;
    case NodeKind::Endpoint:
      return Role::kEndpoint;
    default:
      return Role::kOther;
  }
}

template <class Loaders>
std::optional<core::Direction> orientation_in(const Loaders& loaders, std::string_view id) {
  for (const auto& l : loaders)
    if (l.node_id == id) return l.orientation;
  return std::nullopt;
}

}  // namespace

std::string_view wire_kind_name(WireKind kind) { return protocol::enum_names(kind)[static_cast<size_t>(kind)]; }

std::optional<WireKind> explicit_wire_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  for (auto k : {WireKind::Comms, WireKind::DataAccess, WireKind::Relation})
    if (*kind == wire_kind_name(k)) return k;
  return std::nullopt;
}

NodeKind node_kind_of(const core::AgentNode& node) { return core::node_kind_for_template_id(node.template_id); }

const core::AgentNode* find_agent_record(const std::vector<core::AgentNode>& agents, std::string_view id) {
  for (const auto& a : agents)
    if (a.id == id) return &a;
  return nullptr;
}

const core::AgentNode* find_agent(const core::GridSnapshot& s, std::string_view id) {
  return find_agent_record(s.agents, id);
}

core::AgentNode* find_agent_mut(core::GridSnapshot& s, std::string_view id) {
  for (auto& a : s.agents)
    if (a.id == id) return &a;
  return nullptr;
}

const core::PipeNode* find_pipe(const core::GridSnapshot& s, std::string_view id) {
  for (const auto& p : s.pipes)
    if (p.id == id) return &p;
  return nullptr;
}

core::AgentNode* find_agent_mut(EngineSnapshot& es, std::string_view id) {
  return es.records.agent(es.board.agents, id);
}

core::PipeNode* find_pipe_mut(EngineSnapshot& es, std::string_view id) { return es.records.pipe(es.board.pipes, id); }

BoardIndex::BoardIndex(const core::GridSnapshot& board) {
  agents_.reserve(board.agents.size());
  for (const auto& a : board.agents) agents_.emplace(a.id, &a);
  for (const auto& w : board.wires) into_[w.to].push_back(&w);
}

const core::AgentNode* BoardIndex::find_agent(std::string_view id) const {
  auto it = agents_.find(id);
  return it == agents_.end() ? nullptr : it->second;
}

const std::vector<const core::WireSnapshot*>& BoardIndex::wires_into(std::string_view id) const {
  static const std::vector<const core::WireSnapshot*> kNone;
  auto it = into_.find(id);
  return it == into_.end() ? kNone : it->second;
}

NodeKindIndex::NodeKindIndex(const std::vector<core::AgentNode>& agents) {
  kinds_.reserve(agents.size());
  for (const auto& a : agents) kinds_.emplace(a.id, node_kind_of(a));
}

const NodeKind* NodeKindIndex::find(std::string_view id) const {
  auto it = kinds_.find(id);
  return it == kinds_.end() ? nullptr : &it->second;
}

namespace {

WireKind derive_from_kinds(const NodeKind* from, const NodeKind* to) {
  // Rows: from role; columns: to role (resource, agent, script, endpoint, other).
  constexpr WireKind C = WireKind::Comms, D = WireKind::DataAccess, R = WireKind::Relation;
  constexpr WireKind kTable[5][5] = {
      {R, D, D, D, C},  // resource
      {D, C, C, D, C},  // agent
      {D, C, C, C, C},  // script
      {D, D, C, C, C},  // endpoint
      {C, C, C, C, C},  // other kind or no node
  };
  return kTable[static_cast<int>(role_of(from))][static_cast<int>(role_of(to))];
}

}  // namespace

WireKind derive_wire_kind(const NodeKindIndex& index, std::string_view from, std::string_view to) {
  return derive_from_kinds(index.find(from), index.find(to));
}

WireKind derive_wire_kind(const std::vector<core::AgentNode>& agents, std::string_view from, std::string_view to) {
  const auto* f = find_agent_record(agents, from);
  const auto* t = find_agent_record(agents, to);
  const NodeKind fk = f ? node_kind_of(*f) : NodeKind::Agent;
  const NodeKind tk = t ? node_kind_of(*t) : NodeKind::Agent;
  return derive_from_kinds(f ? &fk : nullptr, t ? &tk : nullptr);
}

WireKind wire_kind_of(const NodeKindIndex& index, const core::WireSnapshot& wire) {
  if (auto k = explicit_wire_kind(wire.kind)) return *k;
  return derive_wire_kind(index, wire.from, wire.to);
}

WireKind wire_kind_of(const core::GridSnapshot& snapshot, const core::WireSnapshot& wire) {
  if (auto k = explicit_wire_kind(wire.kind)) return *k;
  return derive_wire_kind(snapshot.agents, wire.from, wire.to);
}

CommsPairs comms_edges(const core::GridSnapshot& snapshot) {
  CommsPairs out;
  // Every changed frame asks this of the whole board, whose nodes far
  // outnumber its wires: only the ends of wires without an explicit kind
  // need a node kind, looked up in one pass with no index of every node.
  std::unordered_map<std::string_view, std::optional<NodeKind>> ends;
  for (const auto& w : snapshot.wires) {
    if (explicit_wire_kind(w.kind)) continue;
    ends.try_emplace(w.from);
    ends.try_emplace(w.to);
  }
  size_t unknown = ends.size();
  for (const auto& a : snapshot.agents) {
    if (unknown == 0) break;
    auto it = ends.find(a.id);
    if (it == ends.end() || it->second) continue;  // the first record of an id wins
    it->second = node_kind_of(a);
    --unknown;
  }
  auto kind_at = [&](const std::string& id) -> const NodeKind* {
    const auto& kind = ends.at(id);
    return kind ? &*kind : nullptr;
  };
  for (const auto& w : snapshot.wires) {
    auto k = explicit_wire_kind(w.kind);
    if (!k) k = derive_from_kinds(kind_at(w.from), kind_at(w.to));
    if (*k == WireKind::Comms) out.emplace(w.from, w.to);
  }
  return out;
}

std::vector<std::string> comms_peers_of(const core::GridSnapshot& snapshot, std::string_view agent_id) {
  std::vector<std::string> names;
  for (const auto& [from, to] : comms_edges(snapshot)) {
    if (from != agent_id) continue;
    const auto* node = find_agent_record(snapshot.agents, to);
    if (node && node_kind_of(*node) == NodeKind::Agent) names.push_back(node->name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// The Context records among `froms` (the from ends of the wires into an
// Agent record), sorted and unique; `find` looks a record up by id.
template <class Find>
std::vector<std::pair<std::string, std::string>> context_entries(std::string_view agent_id,
                                                                 const std::vector<std::string_view>& froms,
                                                                 const Find& find) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* agent = find(agent_id);
  if (!agent || node_kind_of(*agent) != NodeKind::Agent) return out;
  for (const auto from : froms) {
    const auto* ctx = find(from);
    if (ctx && node_kind_of(*ctx) == NodeKind::Context) out.emplace_back(ctx->id, ctx->name);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> context_entries_for_agent(const core::GridSnapshot& snapshot,
                                                                           std::string_view agent_id) {
  std::vector<std::string_view> froms;
  for (const auto& w : snapshot.wires)
    if (w.to == agent_id) froms.push_back(w.from);
  return context_entries(agent_id, froms, [&](std::string_view id) { return find_agent_record(snapshot.agents, id); });
}

std::vector<std::pair<std::string, std::string>> context_entries_for_agent(const BoardIndex& index,
                                                                           std::string_view agent_id) {
  std::vector<std::string_view> froms;
  for (const auto* w : index.wires_into(agent_id)) froms.push_back(w->from);
  return context_entries(agent_id, froms, [&](std::string_view id) { return index.find_agent(id); });
}

std::string canonical_name(std::string_view name) { return core::to_capital_snake_case(name); }

std::string vault_node_name(std::string_view name) { return "vault-" + std::string(name); }

std::string vault_node_id_for(const core::GridSnapshot& snapshot, std::string_view name) {
  const std::string wanted = canonical_name(name);
  for (const auto& a : snapshot.agents) {
    if (node_kind_of(a) != NodeKind::Vault) continue;
    if (a.id == name || canonical_name(a.name) == wanted) return a.id;
  }
  return vault_node_name(name);
}

std::optional<std::string> find_vault_by_name(const std::vector<core::AgentNode>& agents, std::string_view name,
                                              std::string_view excluded_id) {
  const std::string wanted = canonical_name(name);
  for (const auto& a : agents)
    if (a.id != excluded_id && node_kind_of(a) == NodeKind::Vault && canonical_name(a.name) == wanted) return a.id;
  return std::nullopt;
}

std::string node_name_or_id(const core::GridSnapshot& snapshot, std::string_view id) {
  const auto* node = find_agent_record(snapshot.agents, id);
  return node ? node->name : std::string(id);
}

bool snapshot_has_node(const core::GridSnapshot& snapshot, std::string_view id) {
  if (find_agent_record(snapshot.agents, id)) return true;
  return std::any_of(snapshot.pipes.begin(), snapshot.pipes.end(), [&](const auto& p) { return p.id == id; });
}

std::pair<std::string, std::string> sorted_id_pair(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  return {std::string(a), std::string(b)};
}

core::Direction loader_orientation(const core::GridSnapshot& snapshot, std::string_view node_id) {
  if (auto d = orientation_in(snapshot.loaders, node_id)) return *d;
  if (auto d = orientation_in(snapshot.prompt_loaders, node_id)) return *d;
  if (auto d = orientation_in(snapshot.http_fetch_loaders, node_id)) return *d;
  if (auto d = orientation_in(snapshot.webhook_loaders, node_id)) return *d;
  return core::Direction::Right;
}

}  // namespace vumo::engine::board
