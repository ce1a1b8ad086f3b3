#pragma once
// The clock-derived suffix the client joins into the ids of nodes it creates.
// No state, no counter, no randomness: two calls reading the same clock value
// give the same text, so callers that need uniqueness add their own part.

#include <chrono>
#include <string>

namespace vumo::gui::common {

// Eight lowercase hexadecimal digits from the wall clock. Any thread.
std::string fresh_id_suffix();
// The same for a given clock reading; a reading at or before the epoch gives
// "00000000".
std::string fresh_id_suffix_at(std::chrono::system_clock::time_point now);

}  // namespace vumo::gui::common
