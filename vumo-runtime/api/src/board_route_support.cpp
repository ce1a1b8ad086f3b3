#include "board_route_support.hpp"

#include <string>
#include <utility>

namespace vumo::runtime::api {

namespace board_detail {

AccessRequest logged_access_of(const ApiServerState& state, const http::Request& req) {
  AccessRequest access;
  access.api = state.api.get();
  access.headers = RequestHeaders::from([&req](std::string_view name) { return req.header(name); });
  access.now_ms = principals::runtime_now_ms();
  access.write_line = [log = state.log](std::string_view line) {
    log.write(base::LogLevel::Warn, line);
    sink::Fields fields;
    fields.detail = std::string(line);
    sink::sink_emit(sink::Severity::Warn, sink::EventCode::RuntimeAuthError, std::move(fields));
  };
  return access;
}

void report_line(const ApiServerState& state, sink::Severity severity, sink::EventCode code, std::string line) {
  state.log.write(severity == sink::Severity::Error ? base::LogLevel::Error : base::LogLevel::Warn, line);
  sink::Fields fields;
  fields.detail = std::move(line);
  sink::sink_emit(severity, code, std::move(fields));
}

http::status engine_status(uint16_t status) {
  if (status >= 200 && status <= 999) return static_cast<http::status>(status);
  return http::status::unprocessable_entity;
}

}  // namespace board_detail

}  // namespace vumo::runtime::api
