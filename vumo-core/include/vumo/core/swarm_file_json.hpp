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

// The text of the `StampSwarm` command: compact JSON (no blank anywhere
// outside strings), every agent with all 18 keys in declaration order and
// absent values as null, `config` in ascending key order ("{}" when empty),
// wires with `from`, `to` and `value`. Strings escape only the quotation mark,
// the backslash and control characters (\b \t \n \f \r, else \u00xx in
// lower case); U+007F and non-ASCII text stay as they are, and a byte
// sequence that is not UTF-8 becomes U+FFFD. Never fails.
std::string write_swarm_file_json(const protocol::SwarmFile& file);

}  // namespace vumo::core
