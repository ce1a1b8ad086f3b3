#pragma once
// The frame benchmarks' board: `nodes` agents n0, n1, ... of 2×2 cells, a
// hundred to a row, three cells apart.
#include <string>

#include "vumo/core/grid_snapshot.hpp"

namespace vumo::bench {

inline core::GridSnapshot grid_board(int nodes) {
  core::GridSnapshot s;
  for (int i = 0; i < nodes; ++i) {
    core::AgentNode n;
    n.id = "n" + std::to_string(i);
    n.name = n.id;
    n.gx = (i % 100) * 3;
    n.gy = (i / 100) * 3;
    n.width = 2;
    n.height = 2;
    s.agents.push_back(std::move(n));
  }
  return s;
}

}  // namespace vumo::bench
