#pragma once
// A node snapshot and a pointer frame for the side panel's tests.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vumo/gui/panels/side_panel_model.hpp"
#include "vumo/gui/ui/input_frame.hpp"

namespace vumo::gui::panels {

// The pointer at (x, y), the primary button held or not, text typed.
inline ui::InputFrame at(float x, float y, bool down = false, std::string text = {}) {
  ui::InputFrame in;
  in.mouse_x = x;
  in.mouse_y = y;
  in.mouse_down[0] = down;
  in.text = std::move(text);
  return in;
}

inline NodeView test_node(std::string id, std::string name, NodeKind kind = NodeKind::Agent) {
  NodeView v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.kind = kind;
  return v;
}

// The first view whose id equals `id` byte for byte.
inline const NodeView* find_node_view(std::span<const NodeView> views, std::string_view id) {
  for (const auto& v : views)
    if (v.id == id) return &v;
  return nullptr;
}

}  // namespace vumo::gui::panels
