#pragma once
// Copying a board into one whose memory is reused (the snapshot writer's
// spare): afterwards `dst == src`, whatever `dst` held before.

#include "vumo/core/grid_snapshot.hpp"

namespace vumo::engine::board {

// The lists and tables that hold an entry per node are compared first and
// only what differs is written: rewriting an equal table of a thousand
// entries costs as much as building it. Every other member is assigned.
// `src` is borrowed (its members are moved aside and back), so it is not
// const; it ends as it began.
void copy_board_into(core::GridSnapshot& dst, core::GridSnapshot& src);

}  // namespace vumo::engine::board
