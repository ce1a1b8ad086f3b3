#pragma once
// Node templates: the recipes nodes are made from (kind, footprint, palette
// looks, components), the built-in catalogue of seventeen, the retired
// prompt-loader template kept so that old boards load, component inheritance
// along parent chains, and the kind of a persisted node.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vumo/core/data_dir.hpp"
#include "vumo/core/node_records.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/template_components.hpp"

namespace vumo::core {

// The index is also the replicated NodeKindTag value. "Dataset" is read as
// Table; only the sixteen names below are written.
enum class NodeKind : uint8_t {
  Agent = 0,
  Pipe,
  Context,
  Tool,
  Loop,
  PromptLoader,
  Table,
  Puller,
  Vault,
  Script,
  Endpoint,
  Graph,
  Belt,
  Chest,
  Loader,
  Lab,
};

std::string_view node_kind_name(NodeKind kind);
// The kind a name stands for: the sixteen names above, and "Dataset".
std::optional<NodeKind> node_kind_named(std::string_view name);
Result<NodeKind> read_node_kind_toml(const toml::node& value, ReadContext& cx);

struct NodeTemplate {
  std::string id;
  std::string name;
  std::optional<std::string> parent;
  NodeKind kind = NodeKind::Agent;
  Components components;
  std::pair<int32_t, int32_t> size;  // width, height
  std::string icon;
  Rgb color{};
  std::optional<std::string> hotkey;
  std::string description;

  bool operator==(const NodeTemplate&) const = default;
};

using TemplateCatalogue = std::unordered_map<std::string, NodeTemplate>;

// The component kinds a blueprint node can override; the names are what
// AgentNode::overrides holds.
enum class OverrideKind : uint8_t { Prompt = 0, Projects, Pipe, Trigger, Context, Tool };
std::string_view override_kind_name(OverrideKind kind);

// The in-memory description of a node, from a persisted AgentNode or from
// blueprint stamping (which fills `overrides`).
struct NodeSpec {
  Components components;
  std::string id;
  std::string name;
  std::optional<std::string> template_id;
  std::set<OverrideKind> overrides;
  int32_t gx = 0;
  int32_t gy = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool has_session = false;
  NodeKind kind = NodeKind::Agent;

  bool operator==(const NodeSpec&) const = default;
};

// The URL the built-in fetch template polls unless configured otherwise.
inline constexpr std::string_view kDefaultFetchTemplateUrl = "https://icanhazip.com/";

// A fresh catalogue of the seventeen built-ins; nothing is cached.
TemplateCatalogue builtin_node_templates(std::string_view fetch_url = kDefaultFetchTemplateUrl);

// Only for exactly "builtin-promptloader": loads and restores old nodes;
// never part of the catalogue.
std::optional<NodeTemplate> retired_prompt_loader_template(std::string_view id);

std::string default_prompt_inject_template();

Result<NodeTemplate> read_node_template_toml(const toml::node& value);

// Every *.toml file of `folder` read as a template, keyed by id (a later
// file with the same id replaces an earlier one). A file that does not read
// prints "[VUMO] Failed to parse template <path>: <error>" and is skipped.
// A folder that cannot be listed gives an empty map.
TemplateCatalogue load_templates(const std::filesystem::path& folder);
// The data directory's `templates` folder.
TemplateCatalogue load_templates(const DataDir& dir);

// Calls `fn` with the path and text of every readable file of `folder` whose
// extension is exactly ".toml", in the order the file system lists them.
// Unlistable folders and unreadable entries are skipped silently.
void for_each_toml_file(const std::filesystem::path& folder,
                        const std::function<void(const std::filesystem::path&, const std::string&)>& fn);

// The template's components with those of its ancestors beneath them,
// nearest first; a missing parent or a repeated id ends the chain.
Components resolve_template_components(const NodeTemplate& tmpl, const TemplateCatalogue& catalogue);

// The kind follows from template_id by a fixed table (older ids included);
// the catalogue is not consulted.
NodeKind node_kind_for_template_id(const std::optional<std::string>& template_id);
NodeSpec agent_node_spec(const AgentNode& node);

}  // namespace vumo::core
