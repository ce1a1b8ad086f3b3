#pragma once
// Facts: the recorded outcome of board changes that a replay cannot
// recompute (they depended on the catalogue, on freshly minted ids or on the
// store). They ride under "resolved" in the event's payload; the replay
// rebuilds the change from them. Each record is read from an object keyed by
// field name or from an array of its values in field order.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/net/record_json.hpp"
#include "vumo/protocol/component_fields.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::net {

// A node materialised by a data or secret write, and the creator-access
// wire (creator id, node id) that placement made, if any.
struct MaterializeFacts {
  static constexpr std::string_view kName = "MaterializeFacts";
  std::string id;
  std::string name;
  bool dataset = false;  // a table node
  bool vault = false;    // a vault node; neither flag: a context document
  std::string by;
  std::optional<std::pair<std::string, std::string>> auto_wire;
  VUMO_FIELDS(v("id", id); v("name", name); v("dataset", dataset); v("vault", vault, fields::defaulted()); v("by", by);
              v("auto_wire", auto_wire);)
  bool operator==(const MaterializeFacts&) const = default;
};

// What a template placement gave the node.
struct TemplatePlacementFacts {
  static constexpr std::string_view kName = "TemplatePlacementFacts";
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  protocol::Rgb color{};
  VUMO_FIELDS(v("name", name); v("width", width); v("height", height); v("color", color);)
  bool operator==(const TemplatePlacementFacts&) const = default;
};

// What a swarm-file stamp produced.
struct SwarmStampFacts {
  static constexpr std::string_view kName = "SwarmStampFacts";
  std::vector<std::string> node_ids;
  std::pair<int32_t, int32_t> anchor{};
  std::vector<std::pair<std::string, std::string>> wires;
  std::map<std::string, std::string> id_map;  // swarm-file agent id -> fresh node id
  VUMO_FIELDS(v("node_ids", node_ids); v("anchor", anchor); v("wires", wires); v("id_map", id_map);)
  bool operator==(const SwarmStampFacts&) const = default;
};

// A node placed through the HTTP API: what its placement was given and the
// id and cell it got. `kind` is the placement's kind word ("context",
// "table", "script", "graph", "endpoint" or "agent"); `runtime`, `prompt`,
// `projects` and `spawned_by` are an agent's, `query` a graph node's.
struct ApiPlacementFacts {
  static constexpr std::string_view kName = "ApiPlacementFacts";
  std::string kind;
  std::string id;
  std::string name;
  int32_t gx = 0;
  int32_t gy = 0;
  std::optional<std::string> query;
  std::optional<protocol::AgentKind> runtime;
  std::string prompt;
  std::vector<std::string> projects;
  std::optional<std::string> spawned_by;
  VUMO_FIELDS(v("kind", kind); v("id", id); v("name", name); v("gx", gx); v("gy", gy); v("query", query);
              v("runtime", runtime); v("prompt", prompt); v("projects", projects); v("spawned_by", spawned_by);)
  bool operator==(const ApiPlacementFacts&) const = default;
};

Json materialize_facts_to_json_value(const MaterializeFacts& facts);
Json api_placement_facts_to_json_value(const ApiPlacementFacts& facts);
Json template_placement_facts_to_json_value(const TemplatePlacementFacts& facts);
Json swarm_stamp_facts_to_json_value(const SwarmStampFacts& facts);

base::Result<MaterializeFacts> deserialize_materialize_facts(const Json& value);
base::Result<ApiPlacementFacts> deserialize_api_placement_facts(const Json& value);
base::Result<TemplatePlacementFacts> deserialize_template_placement_facts(const Json& value);
base::Result<SwarmStampFacts> deserialize_swarm_stamp_facts(const Json& value);

// A blueprint placement's "node_ids" or "pipe_ids" list (a missing key
// passed as null fails with "a sequence").
base::Result<std::vector<std::string>> deserialize_id_list(const Json& value);

}  // namespace vumo::net
