#pragma once
// The graph view's force-directed layout: a sunflower spiral to start from,
// then Fruchterman-Reingold steps with a pull towards the centroid and
// cooling, until the diagram is still. Deterministic: the same graph from
// the same positions gives the same positions after the same steps.

#include <cstdint>
#include <unordered_map>

#include "vumo/gui/connection/engine_graph.hpp"

namespace vumo::gui::canvas {

using connection::GraphModel;

struct WorldPos {
  float x = 0, y = 0;
  bool operator==(const WorldPos&) const = default;
};

// Every node of the graph has an entry whenever a step or a draw runs.
using GraphPositions = std::unordered_map<uint32_t, WorldPos>;

struct ForceLayout {
  float k = 90.0f;            // spring length of the attraction
  float repulsion = 9000.0f;  // strength of the repulsion
  float step_scale = 0.85f;   // accumulated force to displacement
  float gravity = 0.03f;      // pull towards the centroid, per step
  float temperature = 120.0f; // the most a node moves in one step
  bool settled = false;       // at rest: steps do nothing until init or a drag

  // The spiral; the layout is hot again.
  GraphPositions init(const GraphModel& graph);
  // One relaxation step; the dragged node stays where the pointer put it.
  void step(const GraphModel& graph, GraphPositions& positions, bool dragging, uint32_t dragged_node);
};

}  // namespace vumo::gui::canvas
