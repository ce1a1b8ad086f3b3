#include "vumo/engine/board/board_plugin.hpp"

#include "vumo/engine/board/snapshot_load.hpp"
#include "vumo/engine/board/snapshot_load_chain.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::board {

void provide_board_systems(SystemTable& table) {
  table.provide_fn("spawn_canvas_from_snapshot", spawn_canvas_from_snapshot);
  table.provide_fn("check_chain_prefix", check_chain_prefix);
}

}  // namespace vumo::engine::board
