#pragma once
// The board as a free graph, read from the engine's HTTP API rather than
// from the replicated world: the graph model the graph view draws (nodes
// keyed by id, edges with a kind and the actor that made them) and the
// blocking load behind it, which turns every failure into one sentence the
// operator can act on. The load runs on a worker, one per view at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/connection/status_systems.hpp"

namespace vumo::gui::connection {

struct GraphNodeData {
  std::string id;
  std::string label;
  std::optional<std::string> kind;
  bool operator==(const GraphNodeData&) const = default;
};

struct GraphEdgeData {
  std::string kind;
  std::string created_by;
  bool operator==(const GraphEdgeData&) const = default;
};

struct GraphEdge {
  uint32_t source = 0, target = 0;
  GraphEdgeData data;
  bool operator==(const GraphEdge&) const = default;
};

// Indices run 0, 1, 2 ... in insertion order; nothing is ever removed (a new
// graph replaces the old one whole). Parallel edges and self-loops stay.
struct GraphModel {
  std::vector<GraphNodeData> nodes;
  std::vector<GraphEdge> edges;
  std::unordered_map<std::string, uint32_t> by_id;
};

// An id already present keeps its node: the label is taken only while the
// node is still labelled by its own id, the kind only while it has none.
uint32_t upsert_graph_node(GraphModel& graph, GraphNodeData node);
uint32_t ensure_graph_node(GraphModel& graph, const std::string& id);
// Ensures both ends (source first), never deduplicates.
uint32_t add_graph_edge(GraphModel& graph, const std::string& from, const std::string& to, GraphEdgeData data);

// The built-in demo board the operator may ask for instead of a live graph.
GraphModel build_sample_graph();

// Nodes from `nodes` (pipes left out, empty names labelled by id), then the
// wires of `wires`, whose unknown ends become nodes named by their id.
GraphModel build_engine_graph(const nlohmann::json& wires, const nlohmann::json* nodes);

// ---- the load ---------------------------------------------------------------

// The engine API as a worker is handed it: a base URL and key, or why there
// is none.
using EngineAuth = std::variant<OperatorApiTarget, std::string>;

struct EngineGetError {
  enum class Kind : uint8_t { Unreachable, Status, Unreadable };
  Kind kind = Kind::Unreachable;
  uint16_t status = 0;
  std::string text;
};

inline constexpr std::chrono::milliseconds kGraphLoadTimeout{4000};

// One authenticated GET of a JSON answer ("Bearer " and the key, sent even
// when the key is empty), the answer read up to `limits.answer_cap` bytes.
std::variant<nlohmann::json, EngineGetError> engine_get_json(common::HttpClient& http, const std::string& url,
                                                             const std::string& api_key,
                                                             const common::HttpLimits& limits);

struct GraphLoadFailure {
  std::string label;  // the base URL, or "(no engine)"
  std::string message;
  bool operator==(const GraphLoadFailure&) const = default;
};
struct GraphLoaded {
  GraphModel graph;
  std::string base_url;
};
using GraphLoadOutcome = std::variant<GraphLoaded, GraphLoadFailure>;

// The sentence for a failed wires request.
std::string graph_failure_sentence(const std::string& base_url, const EngineGetError& error);

// Blocking: the wires, then the nodes, each within 4 s. A failed nodes
// request is silent (the graph is built from the wires alone).
GraphLoadOutcome load_engine_graph(const EngineAuth& target, common::HttpClient& http);
GraphLoadOutcome load_engine_graph(const EngineAuth& target);

// The worker's body: one load, its outcome sent (dropped when nobody listens).
void run_graph_load_worker(const base::Sender<GraphLoadOutcome>& tx, const EngineAuth& target);

}  // namespace vumo::gui::connection
