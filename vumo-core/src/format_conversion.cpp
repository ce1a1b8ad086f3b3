#include "vumo/core/format_conversion.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/core/record.hpp"
#include "vumo/core/strict_json.hpp"

namespace vumo::core {
namespace {

using Json = nlohmann::json;
using ErrorKind = FormatConversionError::Kind;

// A table of only this key, holding a string, stands for a date-time and is
// flattened to the string.
constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

FormatConversionError conversion_error(ErrorKind kind, std::string detail) {
  return FormatConversionError{kind, std::move(detail)};
}

std::string too_deep_message() { return fmt::format("nesting deeper than {} levels", kMaxDocumentDepth); }

// The deepest nesting of containers in `v`, `v` itself counting when it is one.
size_t container_depth(const Json& v) {
  if (!v.is_object() && !v.is_array()) return 0;
  size_t deepest = 0;
  for (const auto& e : v) deepest = std::max(deepest, container_depth(e));
  return deepest + 1;
}

// Replaces every object of exactly the shape a date-time is carried in by
// its text. The record layer's TOML reading already gives dates as their
// text, so what is left is a table the TOML itself wrote in that shape.
void flatten_date_times(Json& v) {
  if (v.is_object() && v.size() == 1 && v.begin().key() == kDateTimeKey && v.begin()->is_string()) {
    Json text = std::move(*v.begin());
    v = std::move(text);
    return;
  }
  if (v.is_object() || v.is_array()) {
    for (auto& e : v) flatten_date_times(e);
  }
}

}  // namespace

std::string FormatConversionError::text() const {
  switch (kind) {
    case ErrorKind::InvalidToml:
      return "invalid TOML input: " + detail;
    case ErrorKind::InvalidYaml:
      return "invalid YAML input: " + detail;
    case ErrorKind::InvalidJson:
      return "invalid JSON input: " + detail;
    case ErrorKind::EmitJson:
      return "failed to emit JSON: " + detail;
    case ErrorKind::EmitYaml:
      return "failed to emit YAML: " + detail;
    case ErrorKind::NonStringYamlKey:
      return fmt::format("YAML mapping uses a non-string key ({}), which TOML/JSON cannot represent", detail);
  }
  return detail;
}

base::Result<nlohmann::json> read_json_document(std::string_view json_text) {
  auto node = parse_json_text(json_text, kMaxDocumentDepth);
  if (!node) return std::move(node).take_error();
  return generic_json(*node);
}

base::Result<std::string> write_json_document(const nlohmann::json& doc) {
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    // A string that is not UTF-8 (a YAML reader does not check).
    return base::Err("{}", e.what());
  }
}

ConversionResult<std::string> toml_to_json_text(std::string_view toml_text) {
  // The text's depth scan bounds the recursion below to what JSON readers
  // take; the codec's own cap is lower.
  auto table = parse_toml_document(toml_text);
  if (!table) return conversion_error(ErrorKind::InvalidToml, table.error());
  ReadContext cx;
  auto doc = Codec<Json>::from_toml(*table, cx);
  if (!doc) return conversion_error(ErrorKind::InvalidToml, doc.error());
  if (container_depth(*doc) > kMaxDocumentDepth) return conversion_error(ErrorKind::InvalidToml, too_deep_message());
  flatten_date_times(*doc);
  auto text = write_json_document(*doc);
  if (!text) return conversion_error(ErrorKind::EmitJson, text.error());
  return std::move(*text);
}

}  // namespace vumo::core
