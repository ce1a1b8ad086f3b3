#pragma once
// A node snapshot and a pointer frame for the side panel's tests.

#include <string>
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

}  // namespace vumo::gui::panels
