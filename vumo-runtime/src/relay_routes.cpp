#include "route_groups.hpp"

namespace vumo::runtime {

std::vector<RouteRow> relay_routes(const ApiStatePtr&) {
  return {later_row("POST", "/api/v1/comms/room-token"), later_row("POST", "/api/v1/email/send")};
}

}  // namespace vumo::runtime
