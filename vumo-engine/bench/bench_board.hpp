#pragma once
// The frame benchmarks' board: `nodes` agents n0, n1, ... of 2×2 cells, a
// hundred to a row, three cells apart; and the engine's listeners on free
// loopback ports, so a bench never meets another engine on the defaults.
#include <stdlib.h>

#include <string>

#include "vumo/core/grid_snapshot.hpp"

namespace vumo::bench {

inline void listen_on_free_ports() {
  for (const char* name : {"VUMO_ENGINE_BIND", "VUMO_WEBHOOK_BIND", "JAXO_COMMS_BIND"}) {
    ::setenv(name, "127.0.0.1:0", 1);
  }
}

inline core::GridSnapshot grid_board(int nodes) {
  core::GridSnapshot s;
  for (int i = 0; i < nodes; ++i) {
    core::AgentNode n;
    n.id = "n";
    n.id += std::to_string(i);  // (not "n" + …: GCC 12 warns falsely about that at -O2)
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
