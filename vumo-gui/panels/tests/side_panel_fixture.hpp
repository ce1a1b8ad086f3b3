#pragma once
// A node snapshot and a pointer frame for the side panel's tests.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vumo/gui/panels/side_panel_model.hpp"
#include "vumo/gui/ui/input_frame.hpp"

namespace vumo::gui::panels {

using ui::at;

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
