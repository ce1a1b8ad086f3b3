#pragma once
// What the route families share: the request as the access checks see it,
// a check's refusal as its answer, and request text made safe for a log line.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/http/request.hpp"
#include "vumo/http/response.hpp"
#include "vumo/runtime/api/request_access.hpp"
#include "vumo/runtime/api/api_server.hpp"

namespace vumo::runtime::api {

// The access checks' lines go to standard error and the event sink.
AccessRequest access_of(const ApiContext& api, const http::Request& req);
// The same; without an API context every check refuses.
AccessRequest access_of(const ApiServerState& state, const http::Request& req);

http::Response answer_of(const principals::JsonAnswer& answer);

// For a store write that failed: while the store refuses writes, the 503
// {"error": "store degraded, writes refused: <reason>"} to answer instead
// of a failure of the route; none otherwise.
std::optional<http::Response> store_write_refusal(const ApiContext& api);

// A durable write that failed while the answer goes on from memory: the line
// goes to the log at error level and to the event sink as a persist failure.
void report_persist_failure(const ApiServerState& state, std::string line);

// Control bytes written as escapes, so that text from a request cannot start
// a log line of its own.
std::string log_safe(std::string_view text);

}  // namespace vumo::runtime::api
