#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> script_routes(const ApiStatePtr&) {
  return {later_row("POST", "/api/v1/script/:id/module"), later_row("POST", "/api/v1/script/:id/run"),
          later_row("GET", "/api/v1/script/:id/result")};
}

}  // namespace vumo::runtime
