#include "vumo/http/response.hpp"

namespace vumo::http {

namespace bhttp = boost::beast::http;

Response empty_response(status code) {
  Response r;
  r.code = code;
  return r;
}

Response text_response(status code, std::string body) {
  Response r;
  r.code = code;
  r.headers.set(bhttp::field::content_type, kPlainTextType);
  r.body = std::move(body);
  return r;
}

Response json_response(status code, std::string json) {
  Response r;
  r.code = code;
  r.headers.set(bhttp::field::content_type, kJsonType);
  r.body = std::move(json);
  return r;
}

Response event_stream_response(EventStreamReceiver events, std::chrono::milliseconds keep_alive,
                               std::string keep_alive_comment) {
  Response r;
  r.headers.set(bhttp::field::content_type, kEventStreamType);
  r.headers.set(bhttp::field::cache_control, "no-cache");
  r.stream = EventStreamBody{std::move(events), keep_alive, std::move(keep_alive_comment)};
  return r;
}

}  // namespace vumo::http
