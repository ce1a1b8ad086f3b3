#pragma once
// One blocking HTTP exchange per call (libcurl easy handle, HTTP/1.1 or
// HTTP/2, TLS for https).
//
//   auto r = http_send({.method = "GET", .url = base + "/api/v1/agents",
//                       .headers = {{"Authorization", "Bearer " + key}}});
//   if (!r) report(r.error().text);   // r.error().kind: could not connect, or other
//
// Promises: redirects are not followed (a bearer never travels to a second
// address); only http and https are spoken; any status is a reply, not a
// failure.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::cli {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kRequestTimeout = 30s;
inline constexpr std::chrono::milliseconds kProbeTimeout = 3s;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout = kRequestTimeout;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Kind { kConnect, kOther };
  Kind kind = Kind::kOther;
  std::string text;
};

base::Result<HttpReply, HttpFailure> http_send(const HttpRequest& request);

}  // namespace vumo::cli
