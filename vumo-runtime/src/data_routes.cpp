#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> data_routes(const ApiStatePtr&) {
  return {
      later_row("GET", "/api/v1/data"),          later_row("PUT", "/api/v1/data/*key"),
      later_row("GET", "/api/v1/data/*key"),     later_row("GET", "/api/v1/portal/*name"),
      later_row("GET", "/api/v1/*name"),         later_row("GET", "/api/v1/graph/:name"),
  };
}

}  // namespace vumo::runtime
