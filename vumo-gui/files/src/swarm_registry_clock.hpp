#pragma once
#include <cstdint>

namespace vumo::gui::files {

// Whole seconds since 1970 by the system clock; 0 before 1970.
uint64_t swarm_registry_now_secs();

}  // namespace vumo::gui::files
