#include "vumo/core/wire_records.hpp"

#include "vumo/core/snapshot_codecs.hpp"

namespace vumo::core {

VUMO_FIELDS_OF(WireSnapshot, r, v("from", r.from, fields::required<TextCodec>());
               v("to", r.to, fields::required<TextCodec>()); v("kind", r.kind, fields::optional<TextCodec>());
               v("value", r.value, fields::optional<TextCodec>());)

size_t visit_wire_snapshot_field(std::string_view key) { return record_field_index<WireSnapshot>(key); }

Result<WireSnapshot> deserialize_wire_snapshot_value_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<WireSnapshot>::from_toml(value, cx);
}

Result<std::vector<WireSnapshot>> read_wire_snapshot_list_toml(const toml::node& value, ReadContext& cx) {
  return SeqCodec<WireSnapshot, NamedRecordCodec<WireSnapshot>>::from_toml(value, cx);
}

Result<void> write_wire_snapshot_toml(TomlWriter& w, const WireSnapshot& wire) {
  return write_toml_record_table(w, wire);
}

}  // namespace vumo::core
