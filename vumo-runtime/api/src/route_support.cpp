#include "route_support.hpp"

#include <fmt/format.h>

#include "vumo/runtime/principals/cap.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::runtime::api {

namespace {

AccessRequest access_with(const ApiContext* api, const http::Request& req) {
  AccessRequest access;
  access.api = api;
  access.headers = RequestHeaders::from([&req](std::string_view name) { return req.header(name); });
  access.now_ms = principals::runtime_now_ms();
  return access;
}

}  // namespace

AccessRequest access_of(const ApiContext& api, const http::Request& req) { return access_with(&api, req); }

AccessRequest access_of(const ApiServerState& state, const http::Request& req) {
  return access_with(state.api.get(), req);
}

http::Response answer_of(const principals::JsonAnswer& answer) {
  return json_answer(static_cast<http::status>(answer.status), answer.body);
}

std::optional<http::Response> store_write_refusal(const ApiContext& api) {
  auto problem = store_write_problem(api);
  if (!problem) return std::nullopt;
  return error_answer(http::status::service_unavailable, store_refusal_text(*problem));
}

std::string log_safe(std::string_view text) {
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

void report_persist_failure(const ApiServerState& state, std::string line) {
  state.log.write(base::LogLevel::Error, line);
  sink::Fields fields;
  fields.detail = std::move(line);
  sink::sink_emit(sink::Severity::Error, sink::EventCode::RuntimePersistFailed, std::move(fields));
}

}  // namespace vumo::runtime::api
