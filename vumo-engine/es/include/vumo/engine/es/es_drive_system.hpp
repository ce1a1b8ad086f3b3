#pragma once
// The engine's `es_drive` system: the ES drive's frame (es_drive_frame) once
// an Update, over the links the rooms above the drive give it when the
// systems are provided (the wire gate of the script grants, the script
// runtime's fire requests and the agents' turn edges).
//
//   es::provide_es_drive_system(table, scripts::es_drive_links());

#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/es/es_drive.hpp"

namespace vumo::engine::es {

// Provides "es_drive": es_drive_frame over `links`.
void provide_es_drive_system(SystemTable& table, DriveLinks links);

}  // namespace vumo::engine::es
