#pragma once
// The frame benchmarks' board: `nodes` agents n0, n1, ... of 2×2 cells, a
// hundred to a row, three cells apart; and the engine's listeners on free
// loopback ports, so a bench never meets another engine on the defaults;
// and the benches' scratch folders, under $TMPDIR when it is set.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vumo/core/grid_snapshot.hpp"

namespace vumo::bench {

inline void listen_on_free_ports() {
  for (const char* name : {"VUMO_ENGINE_BIND", "VUMO_WEBHOOK_BIND", "JAXO_COMMS_BIND"}) {
    ::setenv(name, "127.0.0.1:0", 1);
  }
}

// A new empty folder "<prefix>-XXXXXX" in the temporary folder; aborts when
// none can be made, as a bench without its folder measures nothing.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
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
