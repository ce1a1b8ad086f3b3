#pragma once
// The data family's pieces that its two route files share: the family gate,
// and the graph and portal handlers that data_routes registers.

#include <string_view>

#include "route_groups.hpp"
#include "vumo/base/result.hpp"
#include "vumo/http/response.hpp"
#include "vumo/runtime/api/request_access.hpp"

namespace vumo::runtime::api {

inline constexpr std::string_view kDataUnavailable =
    "data API unavailable (database failed to open — engine is degraded)";

// 404 "data API not enabled" without an ApiContext, 401 "unauthorized", 503
// without a store; otherwise the data part.
base::Result<const DataPart*, http::Response> data_api_gate(const AccessRequest& access);

struct GraphRouteHandlers {
  http::Handler graph;   // GET /api/v1/graph/:name
  http::Handler portal;  // GET /api/v1/portal/*name and the GET catch-all /api/v1/*name
};
GraphRouteHandlers graph_route_handlers(const ApiStatePtr& state);

}  // namespace vumo::runtime::api
