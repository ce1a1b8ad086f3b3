#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> board_routes(const ApiStatePtr&) {
  return {
      later_row("GET", "/api/v1/agents"),          later_row("GET", "/api/v1/nodes"),
      later_row("GET", "/api/v1/relations"),       later_row("GET", "/api/v1/wires"),
      later_row("POST", "/api/v1/wire"),           later_row("POST", "/api/v1/unwire"),
      later_row("POST", "/api/v1/place"),          later_row("POST", "/api/v1/loop/:id/fire"),
      later_row("POST", "/api/v1/agent/:id/start"), later_row("POST", "/api/v1/agent/:id/stop"),
      later_row("POST", "/api/v1/grant"),          later_row("POST", "/api/v1/revoke"),
  };
}

}  // namespace vumo::runtime
