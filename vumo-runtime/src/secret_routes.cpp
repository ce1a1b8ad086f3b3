#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> secret_routes(const ApiStatePtr&) {
  return {later_row("GET", "/api/v1/secret/:vault"), later_row("PUT", "/api/v1/secret/:vault/:name"),
          later_row("GET", "/api/v1/secret/:vault/:name")};
}

}  // namespace vumo::runtime
