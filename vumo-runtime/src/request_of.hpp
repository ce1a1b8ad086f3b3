#pragma once
// The access checks' view of one request, for the route families that ask
// who is calling.

#include "vumo/http/request.hpp"
#include "vumo/runtime/cap.hpp"
#include "vumo/runtime/request_access.hpp"
#include "vumo/runtime/webhook_server.hpp"

namespace vumo::runtime {

inline AccessRequest access_of(const ApiContext& api, const http::Request& req) {
  AccessRequest access;
  access.api = &api;
  access.headers = RequestHeaders::from([&req](std::string_view name) { return req.header(name); });
  access.now_ms = runtime_now_ms();
  return access;
}

inline http::Response json_answer_of(const JsonAnswer& answer) {
  return json_answer(static_cast<http::status>(answer.status), answer.body);
}

}  // namespace vumo::runtime
