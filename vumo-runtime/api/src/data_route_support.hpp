#pragma once
// What the data and secret routes share: the request as the access checks
// see it, answers from the checks' values, and request text made safe for a
// log line.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "vumo/http/request.hpp"
#include "vumo/http/response.hpp"
#include "vumo/runtime/api/request_access.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "route_support.hpp"

namespace vumo::runtime::api::data_routes_detail {}  // namespace vumo::runtime::api::data_routes_detail
