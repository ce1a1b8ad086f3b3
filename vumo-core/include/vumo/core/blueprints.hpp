#pragma once
// Blueprints: reusable arrangements of template nodes, pipe tiles and nested
// blueprints at offsets, one per file of the data directory's `blueprints`
// folder. Only read; stamping lives in stamping.hpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vumo/core/data_dir.hpp"
#include "vumo/core/node_records.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/template_components.hpp"

namespace vumo::core {

// Kept with the record; stamping does not use it.
struct PromptLayerAppend {
  std::string text;
  bool operator==(const PromptLayerAppend&) const = default;
};
struct PromptLayerReplace {
  std::string text;
  bool operator==(const PromptLayerReplace&) const = default;
};
using PromptLayer = std::variant<PromptLayerAppend, PromptLayerReplace>;

struct BlueprintNode {
  std::string template_id;
  int32_t rel_x = 0;
  int32_t rel_y = 0;
  int32_t width = 0;  // used when the template is unknown, and always for collisions
  int32_t height = 0;
  std::string slot_name;
  Components component_overrides;
  std::optional<PromptLayer> prompt_layer;
  bool operator==(const BlueprintNode&) const = default;
};

struct BlueprintPipe {
  int32_t rel_x = 0;
  int32_t rel_y = 0;
  PipeDir dir = PipeDir::Right;
  bool operator==(const BlueprintPipe&) const = default;
};

struct BlueprintRef {
  std::string blueprint_id;
  int32_t rel_x = 0;
  int32_t rel_y = 0;
  bool operator==(const BlueprintRef&) const = default;
};

struct Blueprint {
  std::string id;
  std::string name;
  std::string description;
  int32_t width = 0;  // declared, for the catalog only
  int32_t height = 0;
  std::vector<BlueprintNode> nodes;
  std::vector<BlueprintPipe> pipes;
  std::vector<BlueprintRef> sub_blueprints;
  bool operator==(const Blueprint&) const = default;
};

using BlueprintCatalogue = std::unordered_map<std::string, Blueprint>;

Result<Blueprint> read_blueprint_toml(const toml::node& document);

// Every *.toml file of `folder` read as a blueprint, keyed by id. A file that
// does not read prints "[VUMO] Failed to parse blueprint <path>: <error>".
BlueprintCatalogue load_blueprints(const std::filesystem::path& folder);
// The data directory's `blueprints` folder.
BlueprintCatalogue load_blueprints(const DataDir& dir);

}  // namespace vumo::core
