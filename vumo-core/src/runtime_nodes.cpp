#include "vumo/core/runtime_nodes.hpp"

#include <tuple>

#include "vumo/core/duration.hpp"
#include "vumo/core/snapshot_codecs.hpp"

namespace vumo::core {

constexpr std::string_view record_name(RecordTag<LoaderSnapshot>) { return "LoaderSnapshot"; }
constexpr std::string_view record_name(RecordTag<HttpFetchSnapshot>) { return "HttpFetchSnapshot"; }
constexpr std::string_view record_name(RecordTag<WebhookSnapshot>) { return "WebhookSnapshot"; }
constexpr std::string_view record_name(RecordTag<PromptLoaderSnapshot>) { return "PromptLoaderSnapshot"; }

namespace {

using DirectionCodec = UnitEnumCodec<Direction>;
using MethodCodec = UnitEnumCodec<HttpMethod>;
using U64 = IntCodec<uint64_t>;
using MethodListCodec = SeqCodec<HttpMethod, MethodCodec>;

}  // namespace

auto record_fields(RecordTag<LoaderSnapshot>) {
  using namespace fields;
  using R = LoaderSnapshot;
  return std::make_tuple(required<TextCodec>("node_id", &R::node_id), required<U64>("interval_ms", &R::interval_ms),
                         required<TextCodec>("payload", &R::payload),
                         required<DirectionCodec>("orientation", &R::orientation),
                         defaulted<BoolCodec>("enabled", &R::enabled, +[] { return true; }),
                         optional<TextCodec>("schedule", &R::schedule));
}

auto record_fields(RecordTag<HttpFetchSnapshot>) {
  using namespace fields;
  using R = HttpFetchSnapshot;
  return std::make_tuple(required<TextCodec>("node_id", &R::node_id), defaulted<MethodCodec>("method", &R::method),
                         required<TextCodec>("url", &R::url), defaulted<HeaderListCodec>("headers", &R::headers),
                         defaulted<TextCodec>("body", &R::body), required<U64>("interval_ms", &R::interval_ms),
                         required<DirectionCodec>("orientation", &R::orientation),
                         defaulted<BoolCodec>("enabled", &R::enabled, +[] { return true; }));
}

auto record_fields(RecordTag<WebhookSnapshot>) {
  using namespace fields;
  using R = WebhookSnapshot;
  return std::make_tuple(required<TextCodec>("node_id", &R::node_id), required<TextCodec>("path", &R::path),
                         optional<TextCodec>("secret", &R::secret), defaulted<MethodListCodec>("methods", &R::methods),
                         required<DirectionCodec>("orientation", &R::orientation),
                         defaulted<BoolCodec>("enabled", &R::enabled, +[] { return true; }));
}

auto record_fields(RecordTag<PromptLoaderSnapshot>) {
  using namespace fields;
  using R = PromptLoaderSnapshot;
  return std::make_tuple(required<TextCodec>("node_id", &R::node_id),
                         required<TextCodec>("template", &R::template_text),
                         required<DirectionCodec>("orientation", &R::orientation));
}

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

Result<TomlTable> write_loader_snapshot_toml(const LoaderSnapshot& rec) { return record_to_toml_table(rec); }
Result<TomlTable> write_http_fetch_snapshot_toml(const HttpFetchSnapshot& rec) { return record_to_toml_table(rec); }
Result<TomlTable> write_webhook_snapshot_toml(const WebhookSnapshot& rec) { return record_to_toml_table(rec); }
Result<TomlTable> write_prompt_loader_snapshot_toml(const PromptLoaderSnapshot& rec) {
  return record_to_toml_table(rec);
}

uint64_t loader_interval_ms(const LoaderSnapshot& loader) {
  if (!loader.schedule) return loader.interval_ms;
  return parse_duration_ms(*loader.schedule).value_or(loader.interval_ms);
}

}  // namespace vumo::core
