#pragma once
// Naming a node the way the API's callers do: by id first, else by name.

#include <string_view>

#include "vumo/core/grid_snapshot.hpp"

namespace vumo::engine::drains {

// The first node whose id is `text`, else the first whose name is; null
// when none.
inline const core::AgentNode* resolve_node(const core::GridSnapshot& snap, std::string_view text) {
  for (const auto& n : snap.agents)
    if (n.id == text) return &n;
  for (const auto& n : snap.agents)
    if (n.name == text) return &n;
  return nullptr;
}

}  // namespace vumo::engine::drains
