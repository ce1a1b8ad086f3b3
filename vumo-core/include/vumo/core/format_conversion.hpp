#pragma once
// Text converters between TOML, YAML and JSON, through one JSON document
// model: nlohmann::json, whose objects keep their keys in ascending byte order
// whatever order they were read in (a key inserted again replaces the value).
//
//   auto j = toml_to_json_text("agents = []");   // {"agents":[]}
//   auto y = json_to_yaml_text(*j);              // agents: []
//   if (!y) show(y.error().text());              // "invalid JSON input: ..."
//
// Promises:
//  - every converter refuses nesting deeper than kMaxDocumentDepth containers
//    (the root counts as the first); the conversions, and whatever reads
//    their output, recurse;
//  - TOML date-times become strings holding their TOML text;
//  - YAML is read as exactly one document; plain scalars resolve by the YAML
//    1.2 core schema; anchors and aliases are refused (a few aliases expand
//    into an unbounded document), as are a key repeated in one mapping and a
//    key that is not a string; tags are dropped;
//  - YAML is written in block style, empty lists and maps as `[]` and `{}`,
//    null as `null`, and a string that would read back as another type is
//    quoted.
// Pure functions; no state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"

namespace vumo::core {

inline constexpr size_t kMaxDocumentDepth = 64;

struct FormatConversionError {
  enum class Kind : uint8_t { InvalidToml, InvalidYaml, InvalidJson, EmitJson, EmitYaml, NonStringYamlKey };
  Kind kind = Kind::InvalidJson;
  // The reader's or writer's message; for NonStringYamlKey the key's
  // description ("null", "bool `true`", "number `1`", "a sequence", ...).
  std::string detail;

  // "invalid TOML input: ...", "failed to emit YAML: ...", "YAML mapping
  // uses a non-string key (...), which TOML/JSON cannot represent", ...
  std::string text() const;
};

template <class T>
using ConversionResult = base::Result<T, FormatConversionError>;

ConversionResult<std::string> toml_to_json_text(std::string_view toml_text);
ConversionResult<std::string> yaml_to_json_text(std::string_view yaml_text);
ConversionResult<std::string> json_to_yaml_text(std::string_view json_text);

// One JSON value read into the document model: only whitespace may follow
// it, and nesting stops at kMaxDocumentDepth. A failure ends with " at line
// L column C".
base::Result<nlohmann::json> read_json_document(std::string_view json_text);

// Compact JSON text of a document, or the writer's message.
base::Result<std::string> write_json_document(const nlohmann::json& doc);

}  // namespace vumo::core
