#pragma once
// The client's one HTTP interface. Every call is bounded in time (30 s unless
// the call says otherwise) and in answer size (1 MiB unless the call says
// otherwise), can be cancelled through a stop token, and follows no
// redirect. A call runs on a worker, never on the frame.
//
// The credential rule: a request that carries a credential (Authorization,
// Proxy-Authorization, Cookie or X-Api-Key header) goes over http only to a
// loopback host; otherwise it needs https and is refused with "refusing to
// send credentials over http to {host}" before anything is sent.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::common {

inline constexpr std::chrono::milliseconds kHttpDefaultTimeout{30000};
inline constexpr size_t kHttpDefaultAnswerCap = size_t{1} << 20;
inline constexpr size_t kHttpListingAnswerCap = size_t{4} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpLimits {
  HttpLimits() = default;
  HttpLimits(std::chrono::milliseconds timeout, size_t answer_cap = kHttpDefaultAnswerCap, std::stop_token stop = {},
             std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt)
      : timeout(timeout), answer_cap(answer_cap), stop(std::move(stop)), connect_timeout(connect_timeout) {}

  std::chrono::milliseconds timeout = kHttpDefaultTimeout;   // the whole request
  size_t answer_cap = kHttpDefaultAnswerCap;                 // body bytes
  std::stop_token stop;                                      // cancels the request
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: the transport's own
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A transport failure, a refusal by the credential rule, an answer over the
  // cap or a cancelled request is an error; any HTTP status is a response.
  virtual base::Result<HttpResponse> request(const HttpRequest& req, const HttpLimits& limits) = 0;
};

// The libcurl client. A request that ran out of time fails with
// timed_out_text of the bound that ran out.
std::shared_ptr<HttpClient> curl_http_client();
// "timed out after 10 s" ("timed out after 250 ms" below a second's whole).
std::string timed_out_text(std::chrono::milliseconds limit);

// True for a header that carries a credential.
bool is_credential_header(std::string_view name);
// The credential rule for one request: the refusal, or none.
std::optional<std::string> credential_refusal(const HttpRequest& req);

// ---- statuses --------------------------------------------------------------

// The status's standard reason phrase ("Service Unavailable"); none for a
// status without one, the server-specific 444, 499 and 599 included.
std::optional<std::string_view> http_reason_phrase(long status);
// "503 Service Unavailable"; "599 <unknown status code>" without a phrase.
std::string status_with_reason(long status);

// ---- URLs ------------------------------------------------------------------

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6
};
// None when `url` is not an absolute URL with a host.
std::optional<UrlParts> url_parts(std::string_view url);
// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and "localhost".
bool is_loopback_host(std::string_view host);

}  // namespace vumo::gui::common
