#include "vumo/cli/http_client.hpp"

#include "vumo/curl/curl_request.hpp"

namespace vumo::cli {

base::Result<HttpReply, HttpFailure> http_send(const HttpRequest& request) {
  auto answer = curl::perform({.method = request.method,
                               .url = request.url,
                               .headers = request.headers,
                               .body = request.body,
                               .timeout = request.timeout});
  if (!answer) {
    const bool connect = answer.error().kind == curl::Failure::Kind::kConnect;
    return HttpFailure{connect ? HttpFailure::Kind::kConnect : HttpFailure::Kind::kOther, answer.error().text};
  }
  return HttpReply{answer->status, std::move(answer->body)};
}

}  // namespace vumo::cli
