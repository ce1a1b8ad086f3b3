#include "vumo/gui/connection/engine_graph.hpp"

#include <fmt/format.h>

#include "vumo/gui/connection/engine_data.hpp"

namespace vumo::gui::connection {
namespace {

using nlohmann::json;

std::optional<std::string> string_member(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const json* array_member(const json* j, const char* name) {
  if (j == nullptr || !j->is_object()) return nullptr;
  auto it = j->find(name);
  return it != j->end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

uint32_t upsert_graph_node(GraphModel& graph, GraphNodeData node) {
  if (auto it = graph.by_id.find(node.id); it != graph.by_id.end()) {
    GraphNodeData& have = graph.nodes[it->second];
    if (have.label == have.id && node.label != node.id) have.label = std::move(node.label);
    if (!have.kind && node.kind) have.kind = std::move(node.kind);
    return it->second;
  }
  const auto index = static_cast<uint32_t>(graph.nodes.size());
  graph.by_id.emplace(node.id, index);
  graph.nodes.push_back(std::move(node));
  return index;
}

uint32_t ensure_graph_node(GraphModel& graph, const std::string& id) {
  return upsert_graph_node(graph, GraphNodeData{id, id, std::nullopt});
}

uint32_t add_graph_edge(GraphModel& graph, const std::string& from, const std::string& to, GraphEdgeData data) {
  const uint32_t source = ensure_graph_node(graph, from);
  const uint32_t target = ensure_graph_node(graph, to);
  graph.edges.push_back(GraphEdge{source, target, std::move(data)});
  return static_cast<uint32_t>(graph.edges.size() - 1);
}

GraphModel build_sample_graph() {
  struct N {
    const char *id, *label, *kind;
  };
  static constexpr N kNodes[] = {{"agent/scout", "scout", "Agent"},        {"agent/builder", "builder", "Agent"},
                                 {"agent/critic", "critic", "Agent"},      {"ctx/mission", "mission-brief", "Context"},
                                 {"ctx/notes", "shared-notes", "Context"}, {"ds/findings", "findings", "Dataset"},
                                 {"trigger/cron", "nightly", "Trigger"}};
  struct E {
    const char *from, *to, *kind, *by;
  };
  static constexpr E kEdges[] = {{"trigger/cron", "agent/scout", "Comms", "engine"},
                                 {"agent/scout", "ctx/mission", "DataAccess", "scout"},
                                 {"agent/scout", "ds/findings", "DataAccess", "scout"},
                                 {"agent/builder", "ctx/mission", "DataAccess", "builder"},
                                 {"agent/builder", "ctx/notes", "DataAccess", "builder"},
                                 {"agent/builder", "ds/findings", "DataAccess", "builder"},
                                 {"agent/critic", "ds/findings", "DataAccess", "critic"},
                                 {"agent/critic", "ctx/notes", "DataAccess", "critic"},
                                 {"ctx/mission", "ctx/notes", "Relation", "scout"}};
  GraphModel g;
  for (const auto& n : kNodes) upsert_graph_node(g, GraphNodeData{n.id, n.label, std::string(n.kind)});
  for (const auto& e : kEdges) add_graph_edge(g, e.from, e.to, GraphEdgeData{e.kind, e.by});
  return g;
}

GraphModel build_engine_graph(const json& wires, const json* nodes) {
  GraphModel g;
  if (const json* list = array_member(nodes, "nodes")) {
    for (const auto& n : *list) {
      if (!n.is_object()) continue;
      auto id = string_member(n, "id");
      if (!id) continue;
      auto kind = string_member(n, "kind");
      if (kind == "Pipe") continue;  // a pipe is a wire's road, not a graph node
      auto name = string_member(n, "name");
      std::string label = name && !name->empty() ? std::move(*name) : *id;
      upsert_graph_node(g, GraphNodeData{std::move(*id), std::move(label), std::move(kind)});
    }
  }
  if (const json* list = array_member(&wires, "wires")) {
    for (const auto& w : *list) {
      if (!w.is_object()) continue;
      auto from = string_member(w, "from");
      auto to = string_member(w, "to");
      if (!from || !to) continue;
      add_graph_edge(g, *from, *to,
                     GraphEdgeData{string_member(w, "kind").value_or(""), string_member(w, "created_by").value_or("")});
    }
  }
  return g;
}

std::variant<json, EngineGetError> engine_get_json(common::HttpClient& http, const std::string& url,
                                                   const std::string& api_key, const common::HttpLimits& limits) {
  common::HttpRequest req;
  req.url = url;
  req.headers.emplace_back("Authorization", "Bearer " + api_key);
  auto answer = http.request(req, limits);
  if (!answer) {
    // The answer arrived but was cut at the cap: it was read, not unreachable.
    if (is_over_cap(answer.error())) return EngineGetError{EngineGetError::Kind::Unreadable, 0, answer.error()};
    return EngineGetError{EngineGetError::Kind::Unreachable, 0, answer.error()};
  }
  if (answer->status < 200 || answer->status > 299)
    return EngineGetError{EngineGetError::Kind::Status, static_cast<uint16_t>(answer->status), {}};
  auto parsed = parse_json_text(answer->body);
  if (auto* error = std::get_if<std::string>(&parsed))
    return EngineGetError{EngineGetError::Kind::Unreadable, 0, std::move(*error)};
  return std::get<json>(std::move(parsed));
}

std::string graph_failure_sentence(const std::string& base_url, const EngineGetError& error) {
  switch (error.kind) {
    case EngineGetError::Kind::Unreachable:
      return fmt::format("could not reach the engine at {} ({}) — is it running?", base_url, error.text);
    case EngineGetError::Kind::Unreadable:
      return fmt::format(
          "the engine at {} answered but the response could not be read ({}) — this is an engine/client version "
          "mismatch",
          base_url, error.text);
    case EngineGetError::Kind::Status:
      break;
  }
  if (error.status == 401 || error.status == 403)
    return fmt::format("the engine at {} rejected this API key ({}) — check the key in your config and reconnect",
                       base_url, error.status);
  if (error.status < 500) return fmt::format("the engine at {} refused the request ({})", base_url, error.status);
  return fmt::format(
      "the engine at {} failed to answer ({}) — this is an engine-side error, not a configuration problem", base_url,
      error.status);
}

GraphLoadOutcome load_engine_graph(const EngineAuth& target, common::HttpClient& http) {
  if (const auto* reason = std::get_if<std::string>(&target)) return GraphLoadFailure{"(no engine)", *reason};
  const auto& api = std::get<OperatorApiTarget>(target);
  if (api.base_url.empty()) return GraphLoadFailure{"(no engine)", "no engine URL"};
  common::HttpLimits limits;
  limits.timeout = kGraphLoadTimeout;
  limits.answer_cap = common::kHttpListingAnswerCap;
  auto wires = engine_get_json(http, api.base_url + "/api/v1/wires", api.api_key, limits);
  auto nodes = engine_get_json(http, api.base_url + "/api/v1/nodes", api.api_key, limits);
  if (const auto* error = std::get_if<EngineGetError>(&wires))
    return GraphLoadFailure{api.base_url, graph_failure_sentence(api.base_url, *error)};
  const json* n = std::get_if<json>(&nodes);
  return GraphLoaded{build_engine_graph(std::get<json>(wires), n), api.base_url};
}

GraphLoadOutcome load_engine_graph(const EngineAuth& target) {
  if (const auto* reason = std::get_if<std::string>(&target)) return GraphLoadFailure{"(no engine)", *reason};
  auto http = common::curl_http_client();
  return load_engine_graph(target, *http);
}

void run_graph_load_worker(const base::Sender<GraphLoadOutcome>& tx, const EngineAuth& target) {
  tx.send(load_engine_graph(target));
}

}  // namespace vumo::gui::connection
