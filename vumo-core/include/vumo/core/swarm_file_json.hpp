#pragma once
// The JSON form of swarm files (records in vumo/protocol/swarm_file.hpp).
#include <string>
#include <string_view>

#include "vumo/core/record.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::core {

// An object keyed by field name or an array of the values in field order;
// unknown keys are ignored and an optional field may be null. A key given
// twice in any object is refused (the JSON value type would keep only one),
// as is text after the closing bracket.
Result<protocol::SwarmFile> read_swarm_file_json(std::string_view text);

// Compact JSON with every field of every agent, absent values as null.
std::string write_swarm_file_json(const protocol::SwarmFile& file);

}  // namespace vumo::core
