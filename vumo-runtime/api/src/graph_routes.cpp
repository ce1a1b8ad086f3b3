// A Graph node's query, and the portal through which an Endpoint node serves
// the rows of its wired Graph (or of a portal query stored for its name).
// The query texts come from the board; the store runs them as user queries
// that only read, with the request's query string bound as $params. The
// data family's gate, which both of its route files use, is here too.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_route_support.hpp"
#include "graph_routes.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::runtime::api {

namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;
using namespace data_routes_detail;

// The query string as one JSON object of texts; a repeated name keeps its
// last value. Values are bound, never spliced, so any text may stand in them
// but text that is not UTF-8, which no query value can hold.
std::optional<json> query_params(const Request& req) {
  json out = json::object();
  for (const auto& [name, value] : req.query) {
    if (!base::utf8_valid(name) || !base::utf8_valid(value)) return std::nullopt;
    out[name] = value;
  }
  return out;
}

Response bad_query_string() { return error_answer(status::bad_request, "query string must be valid UTF-8"); }

// The first node of `kind` whose name equals `text`, else whose id does.
const NodeInfo* by_name_then_id(const std::vector<NodeInfo>& nodes, std::string_view kind, std::string_view text) {
  for (const auto& n : nodes) {
    if (n.kind == kind && n.name == text) return &n;
  }
  for (const auto& n : nodes) {
    if (n.kind == kind && n.id == text) return &n;
  }
  return nullptr;
}

const NodeInfo* endpoint_named(const std::vector<NodeInfo>& nodes, std::string_view name) {
  for (const auto& n : nodes) {
    if (n.kind == "Endpoint" && n.name == name) return &n;
  }
  return nullptr;
}

std::string trimmed_query(const NodeInfo& graph) {
  return graph.graph_query ? std::string(base::utf8_trim(*graph.graph_query)) : std::string();
}

void write_served_line(const ApiServerState& state, std::string line) {
  state.log.write(base::LogLevel::Info, line);
  sink::Fields fields;
  fields.detail = std::move(line);
  sink::sink_emit(sink::Severity::Info, sink::EventCode::RuntimeEndpointServed, std::move(fields));
}

json rows_json(std::vector<json> rows) {
  json out = json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return json{{"rows", std::move(out)}};
}

// ---- GET /api/v1/graph/:name ----------------------------------------------------------------

asio::awaitable<Response> handle_get_graph(ApiStatePtr state, Request req) {
  const AccessRequest access = access_of(*state, req);
  auto gate = data_api_gate(access);
  if (!gate) co_return std::move(gate).take_error();
  auto board = await_board_ready(*state);
  std::optional<Response> busy = co_await std::move(board);
  if (busy) co_return std::move(*busy);
  if (auto refused = deny_unready_route(access, "graph")) co_return answer_of(*refused);
  const std::string name(req.param("name").value_or(""));
  auto allowed = check_graph_access(access, "Graph", name);
  if (!allowed) co_return answer_of(allowed.error());
  auto params = query_params(req);
  if (!params) co_return bad_query_string();

  std::string graph_id;
  std::string query;
  {
    const auto nodes = state->api->nodes->read();
    const NodeInfo* graph = by_name_then_id(*nodes, "Graph", name);
    if (!graph) {
      co_return json_answer(status::not_found,
                            json{{"code", "no_such_graph"}, {"error", "no Graph node answers to this name"}});
    }
    graph_id = graph->id;
    query = trimmed_query(*graph);
  }
  if (query.empty()) {
    co_return json_answer(status::not_found,
                          json{{"code", "graph_has_no_query"},
                               {"error",
                                "this Graph has no query — set one in the Graph node's panel or declare "
                                "graph_query in the swarm config"},
                               {"graph", graph_id}});
  }
  auto running = (*gate)->store->run_query(std::move(query), std::move(*params));
  auto rows = co_await await_store(std::move(running));
  if (!rows) {
    co_return json_answer(status::internal_server_error, json{{"code", "graph_query_failed"}, {"error", rows.error()}});
  }
  write_served_line(*state, fmt::format("[VUMO] graph served graph={} mode=wired principal_kind={} rows={}",
                                        log_safe(name), principal_kind_label(access), rows->size()));
  co_return json_answer(status::ok, rows_json(std::move(*rows)));
}

// ---- GET /api/v1/portal/*name and GET /api/v1/*name -------------------------------------------

// The Graph an Endpoint serves: the other end of the first stored wire at
// the Endpoint that is a Graph node.
struct WiredGraph {
  std::string id;
  std::string query;  // trimmed; empty when the Graph has none
};

std::optional<WiredGraph> wired_graph(const std::vector<NodeInfo>& nodes, const std::vector<WireRow>& wires,
                                      const std::string& endpoint_id) {
  for (const auto& w : wires) {
    const std::string* other = w.from_id == endpoint_id ? &w.to_id : w.to_id == endpoint_id ? &w.from_id : nullptr;
    if (!other) continue;
    for (const auto& n : nodes) {
      if (n.kind == "Graph" && n.id == *other) return WiredGraph{n.id, trimmed_query(n)};
    }
  }
  return std::nullopt;
}

asio::awaitable<Response> handle_get_portal(ApiStatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "data API not enabled");
  const ApiContext& api = *state->api;
  const AccessRequest access = access_of(*state, req);
  const std::string name(req.param("name").value_or(""));
  // Whether the Endpoint is public is the board's to say, once it is whole.
  auto board = await_board_ready(*state);
  std::optional<Response> busy = co_await std::move(board);
  if (busy) co_return std::move(*busy);

  // A public Endpoint takes no credentials at all; any other name is read
  // only by callers the data family admits.
  const bool open = endpoint_is_open(api, name);
  const DataPart* data = nullptr;
  if (open) {
    if (!api.data || !api.data->store) co_return error_answer(status::service_unavailable, kDataUnavailable);
    data = &*api.data;
  } else {
    auto gate = data_api_gate(access);
    if (!gate) co_return std::move(gate).take_error();
    if (auto refused = deny_unready_route(access, "portal")) co_return answer_of(*refused);
    auto allowed = check_graph_access(access, "Endpoint", name);
    if (!allowed) co_return answer_of(allowed.error());
    data = *gate;
  }
  const std::string_view mode = open ? "public" : "wired";
  auto params = query_params(req);
  if (!params) co_return bad_query_string();

  std::optional<std::string> endpoint_id;
  {
    const auto nodes = api.nodes->read();
    if (const NodeInfo* endpoint = endpoint_named(*nodes, name)) endpoint_id = endpoint->id;
  }
  if (!endpoint_id) {
    co_return json_answer(status::not_found,
                          json{{"code", "no_such_endpoint"}, {"error", "no Endpoint node serves this route"}});
  }
  auto listing = data->store->list_wire_edges();
  auto listed = co_await await_store(std::move(listing));
  const std::vector<WireRow> wires = listed ? std::move(*listed) : std::vector<WireRow>();
  const auto graph = wired_graph(*api.nodes->read(), wires, *endpoint_id);

  std::vector<json> rows;
  if (graph) {
    if (graph->query.empty()) {
      co_return json_answer(status::not_found,
                            json{{"code", "graph_has_no_query"},
                                 {"error", "the wired Graph has no query — set its query in the Graph node's panel"},
                                 {"graph", graph->id}});
    }
    auto running = data->store->run_query(graph->query, std::move(*params));
    auto ran = co_await await_store(std::move(running));
    if (!ran) {
      co_return json_answer(status::internal_server_error,
                            json{{"code", "graph_query_failed"}, {"error", ran.error()}, {"graph", graph->id}});
    }
    rows = std::move(*ran);
    // The Endpoint may have gone while the query ran; then nothing served.
    const auto nodes = api.nodes->read();
    if (const NodeInfo* endpoint = endpoint_named(*nodes, name)) {
      (void)data->served.send(wires::EndpointServedNotice{endpoint->id, graph->id});
    }
  } else {
    auto running = data->store->run_portal(name, std::move(*params));
    auto ran = co_await await_store(std::move(running));
    if (!ran) {
      co_return json_answer(status::internal_server_error, json{{"code", "query_failed"}, {"error", ran.error()}});
    }
    if (!*ran) {
      co_return json_answer(status::not_found, json{{"code", "no_query"},
                                                    {"error",
                                                     "this endpoint has no query: wire it to a Graph, or declare "
                                                     "portal_endpoint in the swarm config"}});
    }
    rows = std::move(**ran);
  }
  write_served_line(*state, fmt::format("[VUMO] endpoint served endpoint={} mode={} principal_kind={} rows={}",
                                        log_safe(name), mode, principal_kind_label(access), rows.size()));
  co_return json_answer(status::ok, rows_json(std::move(rows)));
}

}  // namespace

// ---- the family gate --------------------------------------------------------------------------

base::Result<const DataPart*, Response> data_api_gate(const AccessRequest& access) {
  if (!access.api) return error_answer(status::not_found, "data API not enabled");
  if (!is_authenticated(access)) return error_answer(status::unauthorized, "unauthorized");
  if (!access.api->data || !access.api->data->store) {
    return error_answer(status::service_unavailable, with_store_cause(kDataUnavailable, *access.api));
  }
  return &*access.api->data;
}

GraphRouteHandlers graph_route_handlers(const ApiStatePtr& state) {
  return {[state](Request req) { return handle_get_graph(state, std::move(req)); },
          [state](Request req) { return handle_get_portal(state, std::move(req)); }};
}

}  // namespace vumo::runtime::api
