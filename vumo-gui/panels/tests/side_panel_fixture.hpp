#pragma once
// A node snapshot for the side panel's tests.

#include <string>

#include "vumo/gui/panels/side_panel_model.hpp"

namespace vumo::gui::panels {

inline NodeView test_node(std::string id, std::string name, NodeKind kind = NodeKind::Agent) {
  NodeView v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.kind = kind;
  return v;
}

}  // namespace vumo::gui::panels
