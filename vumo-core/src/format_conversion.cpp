#include "vumo/core/format_conversion.hpp"

#include <sstream>

#include <fmt/format.h>

#include "vumo/core/record.hpp"
#include "vumo/core/strict_json.hpp"

namespace vumo::core {
namespace {

using Json = nlohmann::json;
using Kind = FormatConversionError::Kind;

// The one key a date-time is carried under until the last walk flattens it.
constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

FormatConversionError conversion_error(Kind kind, std::string detail) {
  return FormatConversionError{kind, std::move(detail)};
}

std::string too_deep_message() { return fmt::format("nesting deeper than {} levels", kMaxDocumentDepth); }

// `depth` counts the containers around `n`, the root table being the first.
ConversionResult<Json> toml_value(const toml::node& n, size_t depth) {
  if (const auto* s = n.as_string()) return Json(s->get());
  if (const auto* i = n.as_integer()) return Json(i->get());
  if (const auto* d = n.as_floating_point()) return Json(d->get());
  if (const auto* b = n.as_boolean()) return Json(b->get());
  if (n.is_array() || n.is_table()) {
    if (depth + 1 > kMaxDocumentDepth) return conversion_error(Kind::InvalidToml, too_deep_message());
  }
  if (const auto* a = n.as_array()) {
    Json out = Json::array();
    for (const auto& e : *a) {
      auto v = toml_value(e, depth + 1);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (const auto* t = n.as_table()) {
    Json out = Json::object();
    for (const auto& [k, e] : *t) {
      auto v = toml_value(e, depth + 1);
      if (!v) return v;
      out[std::string(k.str())] = std::move(*v);
    }
    return out;
  }
  std::ostringstream text;
  if (const auto* d = n.as_date()) text << *d;
  if (const auto* t = n.as_time()) text << *t;
  if (const auto* dt = n.as_date_time()) text << *dt;
  return Json::object({{std::string(kDateTimeKey), text.str()}});
}

// Replaces every object of exactly the date-time shape by its text, a table
// the TOML itself wrote in that shape too.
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
    case Kind::InvalidToml: return "invalid TOML input: " + detail;
    case Kind::InvalidYaml: return "invalid YAML input: " + detail;
    case Kind::InvalidJson: return "invalid JSON input: " + detail;
    case Kind::EmitJson: return "failed to emit JSON: " + detail;
    case Kind::EmitYaml: return "failed to emit YAML: " + detail;
    case Kind::NonStringYamlKey:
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
  auto table = parse_toml_document(toml_text);
  if (!table) return conversion_error(Kind::InvalidToml, table.error());
  auto doc = toml_value(*table, 0);
  if (!doc) return std::move(doc).take_error();
  flatten_date_times(*doc);
  auto text = write_json_document(*doc);
  if (!text) return conversion_error(Kind::EmitJson, text.error());
  return std::move(*text);
}

}  // namespace vumo::core
