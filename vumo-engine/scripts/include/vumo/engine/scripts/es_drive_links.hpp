#pragma once
// The ES drive's links to the rooms above it: an agent's API fire is gated
// by the script grants' wire graph, the script runtime's fire requests and
// lab verdicts reach the drive, and the agents' sensed turn edges are taken.
//
//   es::provide_es_drive_system(table, es_drive_links());

#include "vumo/engine/es/es_drive.hpp"

namespace vumo::engine::scripts {

es::DriveLinks es_drive_links();

}  // namespace vumo::engine::scripts
