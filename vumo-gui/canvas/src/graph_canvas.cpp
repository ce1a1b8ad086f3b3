#include "vumo/gui/canvas/graph_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "vumo/core/templates.hpp"
#include "vumo/gui/common/board_entries.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::canvas {
namespace {

constexpr float kZoomMin = 0.1f, kZoomMax = 8.0f;
constexpr float kOffPanel = 40.0f;
constexpr float kLabelSize = kGraphLabelPoints;
constexpr float kArrowLength = 6.0f, kArrowHalfWidth = 3.0f;

float dot_radius(float radius, float zoom) { return radius * std::clamp(zoom, 0.5f, 2.0f); }

// Labels already drawn this frame, bucketed by a coarse grid so a label is
// checked only against its neighbours. A label that would overlap one drawn
// before it is left out (the lower index wins; the held node's always shows).
class LabelSpace {
 public:
  bool take(ui::Vec2 min, ui::Vec2 max) {
    const auto [x0, y0] = cell_of(min);
    const auto [x1, y1] = cell_of(max);
    for (int64_t x = x0; x <= x1; ++x)
      for (int64_t y = y0; y <= y1; ++y) {
        auto it = cells_.find(key(x, y));
        if (it == cells_.end()) continue;
        for (uint32_t i : it->second)
          if (min.x < boxes_[i].second.x && boxes_[i].first.x < max.x && min.y < boxes_[i].second.y &&
              boxes_[i].first.y < max.y)
            return false;
      }
    put(min, max);
    return true;
  }
  void put(ui::Vec2 min, ui::Vec2 max) {
    const auto [x0, y0] = cell_of(min);
    const auto [x1, y1] = cell_of(max);
    const auto index = static_cast<uint32_t>(boxes_.size());
    boxes_.emplace_back(min, max);
    for (int64_t x = x0; x <= x1; ++x)
      for (int64_t y = y0; y <= y1; ++y) cells_[key(x, y)].push_back(index);
  }

 private:
  static constexpr float kCell = 64.0f;
  static std::pair<int64_t, int64_t> cell_of(ui::Vec2 p) {
    return {static_cast<int64_t>(std::floor(p.x / kCell)), static_cast<int64_t>(std::floor(p.y / kCell))};
  }
  static uint64_t key(int64_t x, int64_t y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
  }
  std::vector<std::pair<ui::Vec2, ui::Vec2>> boxes_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

}  // namespace

// Monospace: its glyph count (bytes, as the labels are mostly ASCII) wide.
float graph_label_width(std::string_view label) { return static_cast<float>(label.size()) * kLabelSize * 0.6f; }

// The engine names its kinds as the board does ("Table", "Loop"); the sample
// graph uses the older names of the same kinds ("Dataset", "Trigger").
ui::Rgba8 node_color_for_kind(const GraphNodeData& node) {
  if (!node.kind) return theme::kGraphNoKind;
  const auto kind = *node.kind == "Trigger" ? std::optional(core::NodeKind::Loop) : core::node_kind_named(*node.kind);
  if (!kind) return theme::kGraphOtherKind;
  switch (*kind) {
    case core::NodeKind::Agent:
      return theme::kInfo;
    case core::NodeKind::Context:
      return theme::kOkBright;
    case core::NodeKind::Table:
      return theme::kWarn;
    case core::NodeKind::Loop:
      return theme::kGraphLoop;
    default:
      return theme::kGraphOtherKind;
  }
}

// A wire has the colour it has on the board.
ui::Rgba8 edge_color_for_kind(const std::string& kind, const GraphStyle& style) {
  const auto names = protocol::enum_names(protocol::WireKind{});
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == kind) return common::wire_colour(static_cast<uint8_t>(i));
  return style.edge_color;
}

GraphPointer GraphPointerTracker::next(const Rect& rect, const ui::PointerState& pointer, bool over_ui) {
  GraphPointer out;
  out.pos = pointer.pos;
  out.hovered = pointer.pos && rect.contains(*pointer.pos) && !over_ui;
  const bool down = pointer.down[0];
  if (down && !was_down_ && out.hovered) {
    held_ = true;
    out.drag_started = true;
    press_ = last_ = *pointer.pos;
    strayed_ = 0;
  } else if (held_ && down) {
    out.dragging = true;
    if (pointer.pos) {
      out.drag_delta = {pointer.pos->x - last_.x, pointer.pos->y - last_.y};
      last_ = *pointer.pos;
      strayed_ = std::max(strayed_, distance(press_, *pointer.pos));
    }
  } else if (held_ && !down) {
    held_ = false;
    out.drag_stopped = true;
    out.clicked = out.hovered && strayed_ <= kClickSlop;
  }
  was_down_ = down;
  if (out.hovered) out.wheel = pointer.wheel;
  return out;
}

ui::Vec2 world_to_screen(const GraphViewport& view, ui::Vec2 centre, WorldPos p) {
  return {centre.x + (p.x - view.pan.x) * view.zoom, centre.y + (p.y - view.pan.y) * view.zoom};
}

WorldPos screen_to_world(const GraphViewport& view, ui::Vec2 centre, ui::Vec2 s) {
  return {(s.x - centre.x) / view.zoom + view.pan.x, (s.y - centre.y) / view.zoom + view.pan.y};
}

std::optional<uint32_t> hit_test_node(const GraphModel& graph, const GraphPositions& positions,
                                      const GraphViewport& view, ui::Vec2 centre, ui::Vec2 pointer, float radius) {
  const float threshold = std::max(dot_radius(radius, view.zoom), 6.0f);
  std::optional<uint32_t> best;
  float best_d = 0;
  for (uint32_t i = 0; i < graph.nodes.size(); ++i) {
    auto it = positions.find(i);
    if (it == positions.end()) continue;
    const float d = distance(world_to_screen(view, centre, it->second), pointer);
    if (d <= threshold && (!best || d < best_d)) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

GraphCanvasOutcome draw_graph_canvas(ui::Painter& painter, const Rect& rect, const GraphModel& graph,
                                     const GraphPositions& positions, GraphViewport& view, const GraphStyle& style,
                                     bool dragging, uint32_t dragged_node, const GraphPointer& pointer) {
  GraphCanvasOutcome out;
  const ui::Vec2 centre = rect.centre();
  painter.rect_filled(rect.min, rect.max, style.background, 0);

  if (pointer.hovered && pointer.wheel != 0 && pointer.pos) {
    const float z = view.zoom;
    const float z2 = std::clamp(wheel_zoom_factor(pointer.wheel) * z, kZoomMin, kZoomMax);
    const ui::Vec2 d{pointer.pos->x - centre.x, pointer.pos->y - centre.y};
    view.pan.x += d.x / z - d.x / z2;
    view.pan.y += d.y / z - d.y / z2;
    view.zoom = z2;
  }
  if (pointer.drag_started && pointer.pos)
    out.drag_started = hit_test_node(graph, positions, view, centre, *pointer.pos, style.node_radius);
  std::optional<uint32_t> node_drag = dragging ? std::optional<uint32_t>(dragged_node) : out.drag_started;
  if (pointer.dragging || pointer.drag_started) {
    if (node_drag) {
      if (pointer.pos) out.moved = std::pair{*node_drag, screen_to_world(view, centre, *pointer.pos)};
    } else {
      view.pan.x -= pointer.drag_delta.x / view.zoom;
      view.pan.y -= pointer.drag_delta.y / view.zoom;
    }
  }
  if (pointer.drag_stopped) out.drag_stopped = true;
  if (pointer.clicked && pointer.pos)
    out.clicked = hit_test_node(graph, positions, view, centre, *pointer.pos, style.node_radius);

  const auto screen_of = [&](uint32_t i) -> std::optional<ui::Vec2> {
    auto it = positions.find(i);
    if (it == positions.end()) return std::nullopt;
    return world_to_screen(view, centre, it->second);
  };
  for (const auto& e : graph.edges) {
    const auto a = screen_of(e.source), b = screen_of(e.target);
    if (!a || !b) continue;
    const ui::Rgba8 colour = edge_color_for_kind(e.data.kind, style);
    painter.line(*a, *b, colour, style.edge_width);
    const float len = distance(*a, *b);
    if (!style.show_arrows || len < 1.0f) continue;
    const ui::Vec2 u{(b->x - a->x) / len, (b->y - a->y) / len};
    const float back = std::max(view.zoom * style.node_radius, 2.0f);
    const ui::Vec2 tip{b->x - u.x * back, b->y - u.y * back};
    const ui::Vec2 base{tip.x - u.x * kArrowLength, tip.y - u.y * kArrowLength};
    const ui::Vec2 n{-u.y * kArrowHalfWidth, u.x * kArrowHalfWidth};
    painter.line(tip, {base.x + n.x, base.y + n.y}, colour, style.edge_width);
    painter.line(tip, {base.x - n.x, base.y - n.y}, colour, style.edge_width);
  }
  const float rho = dot_radius(style.node_radius, view.zoom);
  const bool labels = style.show_labels && view.zoom > 0.45f;
  const auto colour_of = style.node_color != nullptr ? style.node_color : &node_color_for_kind;
  LabelSpace label_space;
  const auto label_box = [&](uint32_t i, ui::Vec2 s) {
    const float width = graph_label_width(graph.nodes[i].label);
    const ui::Vec2 min{s.x - width / 2, s.y + rho + 2.0f};
    return std::pair{min, ui::Vec2{min.x + width, min.y + kLabelSize}};
  };
  if (labels && node_drag) {
    if (const auto s = screen_of(*node_drag)) {
      const auto [min, max] = label_box(*node_drag, *s);
      label_space.put(min, max);
    }
  }
  for (uint32_t i = 0; i < graph.nodes.size(); ++i) {
    const auto s = screen_of(i);
    if (!s) continue;
    if (s->x < rect.min.x - kOffPanel || s->x > rect.max.x + kOffPanel || s->y < rect.min.y - kOffPanel ||
        s->y > rect.max.y + kOffPanel)
      continue;
    painter.circle_filled(*s, rho, colour_of(graph.nodes[i]));
    const bool held = node_drag && *node_drag == i;
    if (held)
      painter.circle(*s, rho, theme::kTextWhite, 2.0f);
    else
      painter.circle(*s, rho, style.node_outline, 1.5f);
    if (labels) {
      const auto [min, max] = label_box(i, *s);
      if (held || label_space.take(min, max))
        painter.text_styled(min, style.label_color, graph.nodes[i].label, ui::FontFace::Mono, kLabelSize);
    }
  }
  return out;
}

}  // namespace vumo::gui::canvas
