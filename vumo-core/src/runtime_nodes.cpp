#include "vumo/core/runtime_nodes.hpp"

#include "vumo/core/duration.hpp"
#include "vumo/core/snapshot_codecs.hpp"

namespace vumo::core {

namespace {

using DirectionCodec = UnitEnumCodec<Direction>;
using MethodCodec = UnitEnumCodec<HttpMethod>;
using U64 = IntCodec<uint64_t>;
using MethodListCodec = SeqCodec<HttpMethod, MethodCodec>;

}  // namespace

VUMO_FIELDS_OF(LoaderSnapshot, r, v("node_id", r.node_id, fields::required<TextCodec>());
               v("interval_ms", r.interval_ms, fields::required<U64>());
               v("payload", r.payload, fields::required<TextCodec>());
               v("orientation", r.orientation, fields::required<DirectionCodec>());
               v("enabled", r.enabled, fields::defaulted<BoolCodec>([] { return true; }));
               v("schedule", r.schedule, fields::optional<TextCodec>());)

VUMO_FIELDS_OF(HttpFetchSnapshot, r, v("node_id", r.node_id, fields::required<TextCodec>());
               v("method", r.method, fields::defaulted<MethodCodec>()); v("url", r.url, fields::required<TextCodec>());
               v("headers", r.headers, fields::defaulted<HeaderListCodec>());
               v("body", r.body, fields::defaulted<TextCodec>());
               v("interval_ms", r.interval_ms, fields::required<U64>());
               v("orientation", r.orientation, fields::required<DirectionCodec>());
               v("enabled", r.enabled, fields::defaulted<BoolCodec>([] { return true; }));)

VUMO_FIELDS_OF(WebhookSnapshot, r, v("node_id", r.node_id, fields::required<TextCodec>());
               v("path", r.path, fields::required<TextCodec>());
               v("secret", r.secret, fields::optional<SecretTextCodec>());
               v("methods", r.methods, fields::defaulted<MethodListCodec>());
               v("orientation", r.orientation, fields::required<DirectionCodec>());
               v("enabled", r.enabled, fields::defaulted<BoolCodec>([] { return true; }));)

VUMO_FIELDS_OF(PromptLoaderSnapshot, r, v("node_id", r.node_id, fields::required<TextCodec>());
               v("template", r.template_text, fields::required<TextCodec>());
               v("orientation", r.orientation, fields::required<DirectionCodec>());)

namespace {

template <class E>
Result<E> variant_by_name(std::string_view name) {
  constexpr auto names = enum_names(RecordTag<E>{});
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return Err("unknown variant `{}`, expected one of {}", name, list);
}

}  // namespace

Result<Direction> visit_direction_variant(std::string_view name) { return variant_by_name<Direction>(name); }
Result<HttpMethod> visit_http_method_variant(std::string_view name) { return variant_by_name<HttpMethod>(name); }

size_t visit_loader_snapshot_field(std::string_view key) { return record_field_index<LoaderSnapshot>(key); }
size_t visit_http_fetch_snapshot_field(std::string_view key) { return record_field_index<HttpFetchSnapshot>(key); }
size_t visit_webhook_snapshot_field(std::string_view key) { return record_field_index<WebhookSnapshot>(key); }

Result<LoaderSnapshot> read_loader_snapshot_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<LoaderSnapshot>::from_toml(value, cx);
}
Result<HttpFetchSnapshot> read_http_fetch_snapshot_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<HttpFetchSnapshot>::from_toml(value, cx);
}
Result<WebhookSnapshot> read_webhook_snapshot_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<WebhookSnapshot>::from_toml(value, cx);
}
Result<PromptLoaderSnapshot> read_prompt_loader_snapshot_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<PromptLoaderSnapshot>::from_toml(value, cx);
}
Result<Direction> read_direction_value_toml(const toml::node& value, ReadContext& cx) {
  return DirectionCodec::from_toml(value, cx);
}

Result<void> write_loader_snapshot_toml(TomlWriter& w, const LoaderSnapshot& rec) {
  return write_toml_record_table(w, rec);
}
Result<void> write_http_fetch_snapshot_toml(TomlWriter& w, const HttpFetchSnapshot& rec) {
  return write_toml_record_table(w, rec);
}
Result<void> write_webhook_snapshot_toml(TomlWriter& w, const WebhookSnapshot& rec) {
  return write_toml_record_table(w, rec);
}
Result<void> write_prompt_loader_snapshot_toml(TomlWriter& w, const PromptLoaderSnapshot& rec) {
  return write_toml_record_table(w, rec);
}

uint64_t loader_interval_ms(const LoaderSnapshot& loader) {
  if (!loader.schedule) return loader.interval_ms;
  return parse_duration_ms(*loader.schedule).value_or(loader.interval_ms);
}

}  // namespace vumo::core
