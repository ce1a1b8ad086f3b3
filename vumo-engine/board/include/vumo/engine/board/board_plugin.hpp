#pragma once
// Registration of the board's systems with the engine's schedule plan.
//
//   Startup: spawn_canvas_from_snapshot (first frame, before any command or
//            API drain; the plan already names it).
//
// The start-up code must also stop the process when the board could not
// start: after the first frame, board_start_exit_code(world) gives the exit
// status (App::run() already returns it, because the system sends AppExit).

#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::board {

void provide_board_systems(SystemTable& table);

}  // namespace vumo::engine::board
