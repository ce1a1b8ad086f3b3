#include "vumo/engine/scripts/script_grants.hpp"

#include <algorithm>

#include "vumo/core/templates.hpp"
#include "vumo/engine/board/graph_queries.hpp"

namespace vumo::engine::scripts {

namespace {

using core::NodeKind;
using protocol::WireKind;

const core::AgentNode* first_node(const core::GridSnapshot& board, std::string_view id) {
  for (const auto& n : board.agents)
    if (n.id == id) return &n;
  return nullptr;
}

// The kind agent_node_spec gives the record: it follows from the template id alone.
NodeKind kind_of(const core::AgentNode& n) { return core::node_kind_for_template_id(n.template_id); }

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::vector<std::string> wired_loop_ids(const core::GridSnapshot& board, std::string_view node_id) {
  std::vector<std::string> ids;
  for (const auto& wire : board.wires) {
    if (wire.from != node_id) continue;
    const auto* far = first_node(board, wire.to);
    if (far && kind_of(*far) == NodeKind::Loop) ids.push_back(far->id);
  }
  sort_unique(ids);
  return ids;
}

runtime::scripts::ScriptGrants script_wire_grants(const core::GridSnapshot& board, std::string_view script_id) {
  runtime::scripts::ScriptGrants g;
  const board::NodeKindIndex index(board.agents);
  for (const auto& wire : board.wires) {
    const bool outgoing = wire.from == script_id;
    if (!outgoing && wire.to != script_id) continue;
    const auto* far = first_node(board, outgoing ? wire.to : wire.from);
    if (!far) continue;
    const WireKind wk = board::wire_kind_of(index, wire);
    const NodeKind nk = kind_of(*far);
    if (wk == WireKind::DataAccess && nk == NodeKind::Table) {
      g.data_prefixes.push_back(far->name);
      (outgoing ? g.write_collections : g.read_collections).push_back(far->name);
    } else if (wk == WireKind::DataAccess && nk == NodeKind::Vault) {
      g.vaults.push_back(far->name);
    } else if (wk == WireKind::Comms && nk == NodeKind::Agent && outgoing) {
      g.prompt_targets.push_back(far->name);
    }
    if (outgoing && nk == NodeKind::Lab) g.lab_ids.push_back(far->id);
  }
  g.loop_ids = wired_loop_ids(board, script_id);
  for (auto* list :
       {&g.data_prefixes, &g.prompt_targets, &g.vaults, &g.lab_ids, &g.write_collections, &g.read_collections})
    sort_unique(*list);
  return g;
}

std::vector<std::pair<std::string, std::string>> script_prompt_targets(const core::GridSnapshot& board,
                                                                       std::string_view agent_id) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* agent = first_node(board, agent_id);
  if (!agent || kind_of(*agent) != NodeKind::Agent) return out;
  const board::NodeKindIndex index(board.agents);
  for (const auto& wire : board.wires) {
    if (wire.from != agent_id) continue;
    const auto* far = first_node(board, wire.to);
    if (far && kind_of(*far) == NodeKind::Script && board::wire_kind_of(index, wire) == WireKind::Comms)
      out.emplace_back(far->id, far->name);
  }
  sort_unique(out);
  return out;
}

}  // namespace vumo::engine::scripts
