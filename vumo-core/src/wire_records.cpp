#include "vumo/core/wire_records.hpp"

#include <tuple>

#include "vumo/core/snapshot_codecs.hpp"

namespace vumo::core {

constexpr std::string_view record_name(RecordTag<WireSnapshot>) { return "WireSnapshot"; }

auto record_fields(RecordTag<WireSnapshot>) {
  using namespace fields;
  using R = WireSnapshot;
  return std::make_tuple(required<TextCodec>("from", &R::from), required<TextCodec>("to", &R::to),
                         optional<TextCodec>("kind", &R::kind), optional<TextCodec>("value", &R::value));
}

size_t visit_wire_snapshot_field(std::string_view key) { return record_field_index<WireSnapshot>(key); }

Result<WireSnapshot> deserialize_wire_snapshot_value_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<WireSnapshot>::from_toml(value, cx);
}

Result<std::vector<WireSnapshot>> read_wire_snapshot_list_toml(const toml::node& value, ReadContext& cx) {
  return SeqCodec<WireSnapshot, NamedRecordCodec<WireSnapshot>>::from_toml(value, cx);
}

Result<TomlTable> write_wire_snapshot_toml(const WireSnapshot& wire) { return record_to_toml_table(wire); }

}  // namespace vumo::core
