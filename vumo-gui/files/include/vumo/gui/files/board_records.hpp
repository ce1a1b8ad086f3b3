#pragma once
// The one conversion of the board the client holds to the file formats.
// The board is its replicated entities: a node carries NodeId, NodeName,
// GridPos and GridSize, and its kind's own components besides (NodeKindTag,
// Orientation, Unplaced, SystemPrompt, Projects, DocText, TriggerConfig,
// ToolConfig, ...); a wire carries WireLink. Export, blueprint saving, copy
// and publishing read those components in place, here, and nowhere else:
//
//   const auto nodes = board_node_entities(world);  // query order
//   const auto wires = board_wire_entities(world);
//   core::GridSnapshot board = build_canvas_snapshot(world, nodes, wires);
//   SelectionSwarm sel = build_selection_swarm(board, ids, board_doc_texts(world));
//   PublishedBoard box = build_published_board(world, nodes, wires);
//
// The caller chooses which entities it hands over (copy hands only those the
// canvas draws); an entity without the four node components, or a wire
// without WireLink, is passed over. Nothing here changes the world or fails.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"

namespace vumo::gui::files {

// Every entity with NodeId, NodeName, GridPos and GridSize, placed or not.
std::vector<ecs::Entity> board_node_entities(ecs::World& world);
// Every entity with WireLink.
std::vector<ecs::Entity> board_wire_entities(ecs::World& world);
// Node id to the text of its DocText, for every node that has one.
std::map<std::string, std::string> board_doc_texts(ecs::World& world);

// How much of a node its record carries.
enum class NodeDetail : uint8_t {
  // Export, blueprint saving, copy: id, name, cell, size, the kind's template
  // id and the unplaced flag; every setting absent.
  Layout,
  // Publishing: the layout with the node's settings (system prompt,
  // projects, document, aggregate, tool, webhook path; an empty text counts
  // as none), and a node waiting in the tray published like a placed one.
  Published,
};

// The node as an AgentNode; none when `e` lacks one of the four node
// components. A pipe gets a record too: the callers decide what pipes become.
std::optional<core::AgentNode> agent_node(const ecs::World& world, ecs::Entity e, NodeDetail detail);

// Every wire handed over as a WireSnapshot (from, to; no kind, no value),
// whatever its ends name.
std::vector<core::WireSnapshot> wire_records(const ecs::World& world, std::span<const ecs::Entity> wires);

// What the engine shows a client in place of a trigger's secret.
inline constexpr std::string_view kMaskedValue = "***";

// The board as a hosted box boots with it: every node as a Published
// AgentNode (pipes too), its trigger as its loader entry, a non-empty prompt
// template as a prompt loader, every wire. Masked values never travel as
// values (they would become the secret or header on the box): they are left
// out and named in `set_again` ("webhook secret of A", "header X-Key of B").
struct PublishedBoard {
  core::GridSnapshot snapshot;
  std::vector<std::string> set_again;
};
PublishedBoard build_published_board(const ecs::World& world, std::span<const ecs::Entity> nodes,
                                     std::span<const ecs::Entity> wires);

}  // namespace vumo::gui::files
