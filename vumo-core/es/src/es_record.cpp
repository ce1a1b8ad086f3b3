#include "vumo/core/es/es_record.hpp"

#include <utility>

#include "es_json_read.hpp"
#include "es_json_write.hpp"

namespace vumo::core::es {

namespace {

using es_json::EsPath;
using Json = nlohmann::json;

template <size_t... I>
constexpr std::array<std::string_view, kEsRecordVariants> tags_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, EsRecord>::kName...};
}
constexpr auto kTags = tags_of(std::make_index_sequence<kEsRecordVariants>());

// Reads the body of variant I: the object's members (the tag among them is
// skipped, no field bears its name) or the array's elements after the tag.
template <size_t I>
Result<EsRecord> read_body(const Json& value) {
  using V = std::variant_alternative_t<I, EsRecord>;
  V body{};
  es_json::Step st;
  if (value.is_object()) {
    st = es_json::read_object_fields(value, body, EsPath::Journal);
  } else {
    st = es_json::read_array_fields(
        value, 1, body, es_json::struct_with_elements<V>("struct variant EsRecord::", V::kName), EsPath::Journal);
  }
  if (!st.ok()) return std::move(st).take_error();
  return EsRecord(std::in_place_index<I>, std::move(body));
}

using BodyReader = Result<EsRecord> (*)(const Json&);

template <size_t... I>
constexpr std::array<BodyReader, kEsRecordVariants> readers_of(std::index_sequence<I...>) {
  return {&read_body<I>...};
}
constexpr auto kReaders = readers_of(std::make_index_sequence<kEsRecordVariants>());

Result<size_t> read_tag(const Json& tag) {
  if (!tag.is_string()) return Error{invalid_type(es_json::found(tag, EsPath::Journal), "variant identifier")};
  return visit_es_record_variant(tag.get_ref<const std::string&>());
}

}  // namespace

const std::array<std::string_view, kEsRecordVariants>& es_record_tags() { return kTags; }

std::string_view es_record_tag(const EsRecord& record) { return kTags[record.index()]; }

const Trace& es_record_trace(const EsRecord& record) {
  return std::visit([](const auto& r) -> const Trace& { return r.trace; }, record);
}

nlohmann::json es_record_to_json_value(const EsRecord& record) {
  return std::visit(
      [](const auto& r) {
        Json out = es_json::write_fields<Json>(r);
        out["record"] = std::string(std::decay_t<decltype(r)>::kName);
        return out;
      },
      record);
}

void write_es_record_json(const EsRecord& record, std::string& out) {
  using Ordered = nlohmann::ordered_json;
  Ordered j = std::visit(
      [](const auto& r) {
        Ordered o = Ordered::object();
        o["record"] = std::string(std::decay_t<decltype(r)>::kName);
        Ordered body = es_json::write_fields<Ordered>(r);
        for (auto it = body.begin(); it != body.end(); ++it) o[it.key()] = std::move(it.value());
        return o;
      },
      record);
  // Rendering never fails: text that is not UTF-8 is written with replacement characters.
  out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<size_t> visit_es_record_variant(std::string_view tag) {
  for (size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == tag) return i;
  return Error{unknown_variant(tag, kTags)};
}

Result<EsRecord> deserialize_es_record(const nlohmann::json& value) {
  Result<size_t> index = Error{};
  if (value.is_object()) {
    auto it = value.find("record");
    if (it == value.end()) return Error{missing_field("record")};
    index = read_tag(*it);
  } else if (value.is_array()) {
    if (value.empty()) return Error{missing_field("record")};
    index = read_tag(value[0]);
  } else {
    return Error{invalid_type(es_json::found(value, EsPath::Journal), "internally tagged enum EsRecord")};
  }
  if (!index.ok()) return std::move(index).take_error();
  return kReaders[*index](value);
}

Result<TraceActor> deserialize_trace_actor(const nlohmann::json& value) {
  return es_json::read_value<TraceActor>(value, EsPath::Journal);
}

}  // namespace vumo::core::es
