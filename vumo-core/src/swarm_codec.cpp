#include "vumo/core/swarm_codec.hpp"

#include <fmt/format.h>

#include "vumo/core/record.hpp"
#include "swarm_file_fields.hpp"

namespace vumo::core {
namespace {

using base::Err;
using base::Result;
using nlohmann::json;
using protocol::SwarmFile;

constexpr std::string_view kTooLarge = "not a swarm file: larger than 4 MiB";

std::string_view format_name(SwarmFormat f) {
  switch (f) {
    case SwarmFormat::Toml:
      return "toml";
    case SwarmFormat::Yaml:
      return "yaml";
    case SwarmFormat::Json:
      return "json";
  }
  return "json";
}

base::Error not_a_swarm_file(SwarmFormat f, std::string_view message) {
  return Err("not a swarm file ({}): {}", format_name(f), message);
}

// Shape check, record read and validation of a document already in the model.
Result<SwarmFile> read_document(const json& doc, SwarmFormat f, std::string_view toml_text) {
  VUMO_TRY(check_swarm_document(doc));
  // TOML's own reader gives the record's faults with their place in the text.
  auto file = f == SwarmFormat::Toml ? parse_toml_record<SwarmFile>(toml_text) : record_from_json<SwarmFile>(doc);
  if (!file) return not_a_swarm_file(f, file.error());
  VUMO_TRY(protocol::validate_swarm_file(*file));
  return std::move(*file);
}

// TOML and YAML: converted to JSON text, which is read into the model.
Result<SwarmFile> read_converted(std::string_view text, SwarmFormat f) {
  auto converted = f == SwarmFormat::Toml ? toml_to_json_text(text) : yaml_to_json_text(text);
  if (!converted) return not_a_swarm_file(f, converted.error().text());
  auto doc = read_json_document(*converted);
  if (!doc) return not_a_swarm_file(f, doc.error());
  return read_document(*doc, f, text);
}

}  // namespace

Result<void> check_swarm_document(const json& doc) {
  if (!doc.is_object()) return Err("not a swarm file: document root is not a map");
  auto agents = doc.find("agents");
  if (agents == doc.end()) return Err("not a swarm file: no `agents` key");
  if (!agents->is_array()) return Err("not a swarm file: `agents` is not an array");
  return base::Ok();
}

Result<SwarmFile> parse_swarm_file(std::string_view text, SwarmFormat format) {
  if (text.size() > kMaxSwarmFileBytes) return Err(std::string(kTooLarge));
  if (format != SwarmFormat::Json) return read_converted(text, format);
  auto doc = read_json_document(text);
  if (!doc) return not_a_swarm_file(format, doc.error());
  return read_document(*doc, format, text);
}

Result<SwarmFile> parse_swarm_file_any(std::string_view text) {
  if (text.size() > kMaxSwarmFileBytes) return Err(std::string(kTooLarge));
  for (SwarmFormat f : {SwarmFormat::Toml, SwarmFormat::Json}) {
    if (auto file = parse_swarm_file(text, f)) return file;
  }
  auto yaml = parse_swarm_file(text, SwarmFormat::Yaml);
  if (!yaml) return Err("not a swarm file: {}", yaml.error());
  return yaml;
}

Result<std::string> serialize_swarm_file(const SwarmFile& file, SwarmFormat format) {
  // Texts come from the board and need not be UTF-8: the JSON writer puts
  // U+FFFD in place of a bad sequence instead of throwing.
  constexpr auto kReplace = json::error_handler_t::replace;
  switch (format) {
    case SwarmFormat::Toml: {
      auto text = write_toml_record(file, TomlArrays::MultiLine);
      if (!text) return Err("serialize toml: {}", text.error());
      return text;
    }
    case SwarmFormat::Json:
      return record_to_json(file).dump(2, ' ', false, kReplace);
    case SwarmFormat::Yaml: {
      auto yaml = json_to_yaml_text(record_to_json(file).dump(-1, ' ', false, kReplace));
      if (!yaml) return Err("serialize yaml: {}", yaml.error().text());
      return std::move(*yaml);
    }
  }
  return Err("serialize json: unknown format");
}

std::optional<SwarmFormat> swarm_format_from_extension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "toml") return SwarmFormat::Toml;
  if (lower == "yaml" || lower == "yml") return SwarmFormat::Yaml;
  if (lower == "json") return SwarmFormat::Json;
  return std::nullopt;
}

}  // namespace vumo::core
