#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> sso_routes(const ApiStatePtr&) { return {later_row("POST", "/auth/sso")}; }

}  // namespace vumo::runtime
