#pragma once
// Swarm files (vumo/protocol/swarm_file.hpp) as text in TOML, YAML or JSON:
// what the operator exports, drops on the canvas, copies and pastes, and
// keeps as a blueprint's body.
//
//   auto file = parse_swarm_file_any(clipboard);          // TOML, JSON, YAML
//   if (!file || file->agents.empty()) return;            // no swarm
//   auto text = serialize_swarm_file(*file, SwarmFormat::Toml);
//
// Reading brings every text into the JSON document model first
// (format_conversion.hpp), checks its shape (check_swarm_document), reads the
// record (the TOML path from the TOML text itself) and validates it
// (validate_swarm_file). An agent may be an object or an array of at most 18
// values in field order; `portal_aggregate` is read as `graph_query`; keys
// the records do not know are skipped. Messages of the conversion, parse and
// record stages start "not a swarm file (toml|json|yaml): "; those of the
// shape check and the validation stand as they are.
//
// Imported text is bounded: more than kMaxSwarmFileBytes is refused at once
// with "not a swarm file: larger than 4 MiB", and every format refuses
// nesting deeper than kMaxDocumentDepth and YAML anchors and aliases.
//
// Writing: JSON indented by two blanks with every field (null when absent);
// TOML with `[[agents]]` and `[[wires]]` tables, absent fields left out, an
// `[agents.config]` table for every agent and multi-line arrays; YAML through
// the JSON document model, so its keys stand in ascending order and absent
// fields are written as null.
//
// Pure functions, safe on any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/format_conversion.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::core {

// Passed by callers as a small integer.
enum class SwarmFormat : uint8_t { Toml = 0, Yaml = 1, Json = 2 };

inline constexpr size_t kMaxSwarmFileBytes = 4 * 1024 * 1024;

base::Result<protocol::SwarmFile> parse_swarm_file(std::string_view text, SwarmFormat format);

// TOML, then JSON, then YAML; the first success. When all three fail:
// "not a swarm file: " followed by the YAML attempt's message.
base::Result<protocol::SwarmFile> parse_swarm_file_any(std::string_view text);

// Fails with "serialize toml|json|yaml: " and the writer's message.
base::Result<std::string> serialize_swarm_file(const protocol::SwarmFile& file, SwarmFormat format);

// From the text after a file name's last dot: leading dots skipped, ASCII
// case ignored; "toml", "yaml"/"yml", "json", else none.
std::optional<SwarmFormat> swarm_format_from_extension(std::string_view extension);

// The root is a map with an `agents` array: "not a swarm file: document root
// is not a map", "not a swarm file: no `agents` key", "not a swarm file:
// `agents` is not an array".
base::Result<void> check_swarm_document(const nlohmann::json& doc);

}  // namespace vumo::core
