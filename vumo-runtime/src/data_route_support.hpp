#pragma once
// What the data and secret routes share: the request as the access checks
// see it, answers from the checks' values, and request text made safe for a
// log line.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "vumo/http/request.hpp"
#include "vumo/http/response.hpp"
#include "vumo/runtime/request_access.hpp"
#include "vumo/runtime/request_auth.hpp"
#include "vumo/runtime/webhook_server.hpp"

namespace vumo::runtime::data_routes_detail {

inline AccessRequest access_of(const ApiServerState& state, const http::Request& req) {
  AccessRequest access;
  access.api = state.api.get();
  access.headers = RequestHeaders::from([&req](std::string_view name) { return req.header(name); });
  access.now_ms = runtime_now_ms();
  return access;
}

inline http::Response answer_of(const JsonAnswer& answer) {
  return json_answer(static_cast<http::status>(answer.status), answer.body);
}

// Path and query text may carry any byte once decoded: control bytes are
// written as escapes so that a name cannot start a log line of its own.
inline std::string log_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vumo::runtime::data_routes_detail
