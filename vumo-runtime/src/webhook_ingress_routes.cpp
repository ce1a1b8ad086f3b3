#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> webhook_ingress_routes(const ApiStatePtr&) {
  return {later_row("", "/webhook/*path")};
}

}  // namespace vumo::runtime
