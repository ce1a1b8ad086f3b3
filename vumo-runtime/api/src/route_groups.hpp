#pragma once
// The API's routes in families, one file each: every family returns its rows
// of the route table, and build_api_routes registers them all.

#include <memory>
#include <string_view>
#include <vector>

#include "vumo/http/router.hpp"
#include "vumo/runtime/api/api_server.hpp"

namespace vumo::runtime::api {

using ApiStatePtr = std::shared_ptr<const ApiServerState>;

struct RouteRow {
  std::string_view method;  // empty: every method
  std::string_view path;
  http::Handler handler;
  http::RouteOptions options{};
};

// POST /api/v1/prompt, GET /api/v1/prompt/:prompt_id/state.
std::vector<RouteRow> prompt_routes(const ApiStatePtr& state);
// The board's queries (agents, nodes, relations, wires) and changes (wire,
// unwire, place, loop fire, agent start and stop, grant, revoke).
std::vector<RouteRow> board_routes(const ApiStatePtr& state);
// Documents, table rows, graph and portal queries.
std::vector<RouteRow> data_routes(const ApiStatePtr& state);
// Vault secrets.
std::vector<RouteRow> secret_routes(const ApiStatePtr& state);
// Script module, run and result.
std::vector<RouteRow> script_routes(const ApiStatePtr& state);
// E-mail through the relay and voice room tokens.
std::vector<RouteRow> relay_routes(const ApiStatePtr& state);
// Inbound webhooks under /webhook/.
std::vector<RouteRow> webhook_ingress_routes(const ApiStatePtr& state);
// Single sign-on.
std::vector<RouteRow> sso_routes(const ApiStatePtr& state);

}  // namespace vumo::runtime::api
