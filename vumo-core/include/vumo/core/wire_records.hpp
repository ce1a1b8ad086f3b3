#pragma once
// One directed wire of the board. `kind` is "Comms", "DataAccess" or
// "Relation" when the engine made it; any other text is kept as it stands
// and leaves the kind to be derived from the end nodes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/record.hpp"

namespace vumo::core {

struct WireSnapshot {
  std::string from;
  std::string to;
  std::optional<std::string> kind;
  std::optional<std::string> value;  // access wires: the grant's permission text

  bool operator==(const WireSnapshot&) const = default;
};

size_t visit_wire_snapshot_field(std::string_view key);

Result<WireSnapshot> deserialize_wire_snapshot_value_toml(const toml::node& value, ReadContext& cx);
Result<std::vector<WireSnapshot>> read_wire_snapshot_list_toml(const toml::node& value, ReadContext& cx);
// The record as a table where the writer stands.
Result<void> write_wire_snapshot_toml(TomlWriter& w, const WireSnapshot& wire);

}  // namespace vumo::core
