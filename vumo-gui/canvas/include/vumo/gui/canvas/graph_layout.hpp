#pragma once
// The graph view's force-directed layout: a sunflower spiral to start from,
// then Fruchterman-Reingold steps with a pull towards the centroid and
// cooling, until the diagram is still; at rest no two nodes stand closer
// than kNodeGap. A reloaded graph keeps the places of the nodes it already
// had. Deterministic: the same graph from the same positions gives the same
// positions after the same steps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vumo/gui/connection/engine_graph.hpp"

namespace vumo::gui::canvas {

using connection::GraphModel;

struct WorldPos {
  float x = 0, y = 0;
  bool operator==(const WorldPos&) const = default;
};

// Every node of the graph has an entry whenever a step or a draw runs.
using GraphPositions = std::unordered_map<uint32_t, WorldPos>;

// The least distance between two nodes' centres once the layout is at rest:
// room for both dots and the label under each at the zooms labels show at.
inline constexpr float kNodeGap = 48.0f;

// Moves nodes 0 .. count-1 apart until no two stand closer than `gap`
// (a bounded number of passes); `fixed` (a dragged node) and the nodes
// `pinned` marks stay where they are, the other of a pair moving the whole
// way.
void separate_nodes(GraphPositions& positions, size_t count, float gap, std::optional<uint32_t> fixed = std::nullopt,
                    const std::vector<bool>& pinned = {});

struct ForceLayout {
  float k = 90.0f;             // spring length of the attraction
  float repulsion = 9000.0f;   // strength of the repulsion
  float step_scale = 0.85f;    // accumulated force to displacement
  float gravity = 0.03f;       // pull towards the centroid, per step
  float temperature = 120.0f;  // the most a node moves in one step
  bool settled = false;        // at rest: steps do nothing until init or a drag
  // Nodes that keep their place (those a reload already knew); the forces on
  // the others still count them. Cleared by init and by a drag.
  std::vector<bool> pinned;

  // The spiral; the layout is hot again.
  GraphPositions init(const GraphModel& graph);
  // Positions for `fresh`, which replaces `old` (laid out at `old_positions`):
  // a node `old` had (by id) keeps its place and is pinned; a new one starts
  // beside its known neighbours, else outside the known nodes, and only the
  // new ones move. Nothing known: init. Nothing new: the layout goes on as
  // it was (at rest, or still moving the nodes that moved).
  GraphPositions carry_over(const GraphModel& old, const GraphPositions& old_positions, const GraphModel& fresh);
  // One relaxation step; the dragged node stays where the pointer put it.
  // The step that brings the layout to rest also moves apart the nodes
  // closer than kNodeGap.
  void step(const GraphModel& graph, GraphPositions& positions, bool dragging, uint32_t dragged_node);
  // Steps until at rest (at most `max_steps`, fewer on a large graph), then
  // the nodes closer than kNodeGap are moved apart.
  void settle(const GraphModel& graph, GraphPositions& positions, int max_steps = 600);
};

}  // namespace vumo::gui::canvas
