#pragma once
// Response: what a route handler returns. The helpers set the content type;
// anything else goes into `headers`.
//
//   co_return text_response(status::ok, "ok");
//   co_return json_response(status::not_found, R"({"error":"no such node"})");
//   co_return empty_response(status::no_content);
//   co_return event_stream_response(std::move(rx), 15s, "keep-alive");
//
// Promises: the server sets Content-Length (or chunked framing for a stream),
// Connection and the HTTP version itself; a body given with a status that
// cannot carry one (1xx, 204, 304) is dropped. `close` ends the connection
// after this response.

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "vumo/http/event_stream.hpp"

namespace vumo::http {

using boost::beast::http::status;

struct EventStreamBody {
  EventStreamReceiver events;
  std::chrono::milliseconds keep_alive{15000};
  std::string keep_alive_comment = "keep-alive";
};

struct Response {
  status code = status::ok;
  boost::beast::http::fields headers;
  std::string body;
  std::optional<EventStreamBody> stream;  // when set, `body` is not used
  bool close = false;
};

inline constexpr const char* kPlainTextType = "text/plain; charset=utf-8";
inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kEventStreamType = "text/event-stream";

Response empty_response(status code);
Response text_response(status code, std::string body);
// `json` is already-written JSON text; it is sent as it is.
Response json_response(status code, std::string json);
// Content type "text/event-stream", Cache-Control "no-cache".
Response event_stream_response(EventStreamReceiver events, std::chrono::milliseconds keep_alive,
                               std::string keep_alive_comment = "keep-alive");

}  // namespace vumo::http
