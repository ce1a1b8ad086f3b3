#pragma once
// The graph view's interactive canvas: the diagram painted through a
// Painter, and the pointer turned into pan (drag the background), zoom
// about the pointer (wheel), node drags and node clicks, reported as an
// outcome the panel applies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vumo/gui/canvas/graph_layout.hpp"
#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::canvas {

using connection::GraphNodeData;

struct GraphStyle {
  float edge_width = 1.2f;
  ui::Rgba8 edge_color = theme::kGraphEdge;                 // edges of other kinds
  ui::Rgba8 (*node_color)(const GraphNodeData&) = nullptr;  // none: node_color_for_kind
  float node_radius = 10.0f;
  ui::Rgba8 node_outline = theme::kSurface;
  ui::Rgba8 label_color = theme::kText;
  ui::Rgba8 background = theme::kCanvas;
  bool show_labels = true;
  bool show_arrows = true;
};

// A node's label stands under its dot, centred, in monospace of this size.
inline constexpr float kGraphLabelPoints = 11.0f;
float graph_label_width(std::string_view label);

ui::Rgba8 node_color_for_kind(const GraphNodeData& node);
ui::Rgba8 edge_color_for_kind(const std::string& kind, const GraphStyle& style);

struct GraphViewport {
  WorldPos pan;  // world point at the panel's centre
  float zoom = 1.0f;
};

// One frame of the pointer over the canvas, as the interface reports it.
struct GraphPointer {
  bool hovered = false;
  bool drag_started = false;  // pressed on the canvas this frame
  bool dragging = false;      // held since a press on the canvas
  bool drag_stopped = false;  // released this frame after a press on it
  bool clicked = false;       // released without straying (a click, not a drag)
  std::optional<ui::Vec2> pos;
  ui::Vec2 drag_delta;  // points moved this frame while held
  float wheel = 0;      // points, positive up
};

// Builds GraphPointer from the frames' raw pointer.
class GraphPointerTracker {
 public:
  // Farther than this from the press point, a press is a drag, not a click.
  static constexpr float kClickSlop = 6.0f;
  GraphPointer next(const Rect& rect, const ui::PointerState& pointer, bool over_ui);

 private:
  bool held_ = false;
  bool was_down_ = false;
  ui::Vec2 press_{}, last_{};
  float strayed_ = 0;
};

struct GraphCanvasOutcome {
  std::optional<uint32_t> drag_started;
  std::optional<std::pair<uint32_t, WorldPos>> moved;
  std::optional<uint32_t> clicked;
  bool drag_stopped = false;
};

ui::Vec2 world_to_screen(const GraphViewport& view, ui::Vec2 centre, WorldPos p);
WorldPos screen_to_world(const GraphViewport& view, ui::Vec2 centre, ui::Vec2 s);

// The nearest node within max(radius x clamp(zoom, 0.5, 2), 6) points; the
// lower index on a tie.
std::optional<uint32_t> hit_test_node(const GraphModel& graph, const GraphPositions& positions,
                                      const GraphViewport& view, ui::Vec2 centre, ui::Vec2 pointer, float radius);

// Input first (zoom and background pan change `view` directly), then the
// painting with the updated viewport.
GraphCanvasOutcome draw_graph_canvas(ui::Painter& painter, const Rect& rect, const GraphModel& graph,
                                     const GraphPositions& positions, GraphViewport& view, const GraphStyle& style,
                                     bool dragging, uint32_t dragged_node, const GraphPointer& pointer);

}  // namespace vumo::gui::canvas
