#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> prompt_routes(const ApiStatePtr&) {
  return {later_row("POST", "/api/v1/prompt"), later_row("GET", "/api/v1/prompt/:prompt_id/state")};
}

}  // namespace vumo::runtime
