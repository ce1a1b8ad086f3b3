#pragma once
// Read-only questions about the board's graph, answered from the in-memory
// GridSnapshot: the kind of a wire, who may prompt whom, which context
// documents an agent sees, which vault node a name means. A single lookup is
// a linear scan, cheap once per request; a pass that asks about every node
// of a board (its load) builds a BoardIndex once instead.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::board {

// "Comms", "DataAccess" or "Relation".
std::string_view wire_kind_name(protocol::WireKind kind);
// The kind a wire record names explicitly: only the three exact names count.
std::optional<protocol::WireKind> explicit_wire_kind(const std::optional<std::string>& kind);

// The node kind of a record, from its template id.
core::NodeKind node_kind_of(const core::AgentNode& node);
// The first record with this id in `agents`.
const core::AgentNode* find_agent_record(const std::vector<core::AgentNode>& agents, std::string_view id);
// The same on a whole board, and the board's first pipe with this id.
const core::AgentNode* find_agent(const core::GridSnapshot& s, std::string_view id);
core::AgentNode* find_agent_mut(core::GridSnapshot& s, std::string_view id);
const core::PipeNode* find_pipe(const core::GridSnapshot& s, std::string_view id);
// The same answers on the engine's board, through its record positions.
core::AgentNode* find_agent_mut(EngineSnapshot& es, std::string_view id);
core::PipeNode* find_pipe_mut(EngineSnapshot& es, std::string_view id);

// Node kinds by id (the first record of an id wins), for answering many
// wire questions about one board without a scan each.
class NodeKindIndex {
 public:
  explicit NodeKindIndex(const std::vector<core::AgentNode>& agents);
  // Null when no record has the id.
  const core::NodeKind* find(std::string_view id) const;

 private:
  std::unordered_map<std::string_view, core::NodeKind> kinds_;
};
// Node records by id and the wires into each id, for asking about every node
// of one board without a scan each. Points into the board: valid while its
// agent and wire lists are neither changed nor moved.
class BoardIndex {
 public:
  explicit BoardIndex(const core::GridSnapshot& board);
  // The first record with this id, as find_agent_record.
  const core::AgentNode* find_agent(std::string_view id) const;
  // The wires whose `to` is the id, in board order.
  const std::vector<const core::WireSnapshot*>& wires_into(std::string_view id) const;

 private:
  std::unordered_map<std::string_view, const core::AgentNode*> agents_;
  std::unordered_map<std::string_view, std::vector<const core::WireSnapshot*>> into_;
};

protocol::WireKind derive_wire_kind(const NodeKindIndex& index, std::string_view from, std::string_view to);
protocol::WireKind wire_kind_of(const NodeKindIndex& index, const core::WireSnapshot& wire);

// Resources wired together relate; a resource and an actor are data access,
// as are Agent and Endpoint in both directions; anything else is Comms.
protocol::WireKind derive_wire_kind(const std::vector<core::AgentNode>& agents, std::string_view from,
                                    std::string_view to);
// The explicit kind when the record names one exactly, else derived.
protocol::WireKind wire_kind_of(const core::GridSnapshot& snapshot, const core::WireSnapshot& wire);

CommsPairs comms_edges(const core::GridSnapshot& snapshot);
// Names of the Agent records the agent's outgoing Comms wires reach, sorted
// by bytes, each once.
std::vector<std::string> comms_peers_of(const core::GridSnapshot& snapshot, std::string_view agent_id);
// (id, name) of the Context records wired into an Agent record (any wire
// kind), sorted and unique; empty for an id that is no Agent record.
std::vector<std::pair<std::string, std::string>> context_entries_for_agent(const core::GridSnapshot& snapshot,
                                                                           std::string_view agent_id);
// The same through the board's index.
std::vector<std::pair<std::string, std::string>> context_entries_for_agent(const BoardIndex& index,
                                                                           std::string_view agent_id);

// CAPITAL_SNAKE_CASE form of a vault or secret name: `core::to_capital_snake_case`.
std::string canonical_name(std::string_view name);
// "vault-" + name.
std::string vault_node_name(std::string_view name);
// The Vault record whose id is the name or whose canonical name matches;
// else vault_node_name(name).
std::string vault_node_id_for(const core::GridSnapshot& snapshot, std::string_view name);
std::optional<std::string> find_vault_by_name(const std::vector<core::AgentNode>& agents, std::string_view name,
                                              std::string_view excluded_id);

std::string node_name_or_id(const core::GridSnapshot& snapshot, std::string_view id);
bool snapshot_has_node(const core::GridSnapshot& snapshot, std::string_view id);
std::pair<std::string, std::string> sorted_id_pair(std::string_view a, std::string_view b);
// Orientation of the node's first loader record (timer, prompt, fetch,
// webhook, in that order); Right when none.
core::Direction loader_orientation(const core::GridSnapshot& snapshot, std::string_view node_id);

}  // namespace vumo::engine::board
