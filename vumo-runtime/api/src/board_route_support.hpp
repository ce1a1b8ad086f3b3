#pragma once
// What the board family's route files share: the access request of a
// request, where their "[VUMO] ..." lines go, and how an engine's own status
// becomes an answer's. Each file adds its rows to board_routes().

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "route_groups.hpp"
#include "route_support.hpp"
#include "vumo/runtime/api/request_access.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::runtime::api::board_detail {

// The request as the access checks see it; their lines go where the
// handlers' lines go, and to the event sink (WARN "runtime.auth.error").
AccessRequest logged_access_of(const ApiServerState& state, const http::Request& req);

// `line` where the handlers' lines go, and to the event sink with the same text.
void report_line(const ApiServerState& state, sink::Severity severity, sink::EventCode code, std::string line);

// The status an engine's refusal asked for when it is a final status that
// can carry the reason (200-999), else 422. An informational status would
// leave the client waiting for a final answer that never comes.
http::status engine_status(uint16_t status);

// GET /api/v1/nodes, /agents, /wires, /relations.
std::vector<RouteRow> board_query_rows(const ApiStatePtr& state);
// POST /api/v1/wire, /unwire, /agent/:id/start, /agent/:id/stop, /loop/:id/fire.
std::vector<RouteRow> board_change_rows(const ApiStatePtr& state);
// POST /api/v1/place.
std::vector<RouteRow> placement_rows(const ApiStatePtr& state);
// POST /api/v1/grant, /revoke.
std::vector<RouteRow> grant_rows(const ApiStatePtr& state);

}  // namespace vumo::runtime::api::board_detail
