#pragma once
// ULIDs: 26 characters of Crockford base32 (48-bit millisecond time, 80 random
// bits). Identifiers made by one process are strictly increasing, also within
// one millisecond and across a backward clock step (the random part counts up).
// Safe from any thread: one process-wide lock guards the generator.

#include <string>

namespace vumo::core {

std::string new_ulid();

}  // namespace vumo::core
