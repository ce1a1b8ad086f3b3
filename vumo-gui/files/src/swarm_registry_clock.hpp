#pragma once
#include <cstdint>

#include "vumo/base/clock.hpp"

namespace vumo::gui::files {

// Whole seconds since 1970 by the system clock; 0 before 1970.
inline uint64_t swarm_registry_now_secs() { return base::unix_now_ms() / 1000; }

}  // namespace vumo::gui::files
