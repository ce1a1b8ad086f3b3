#pragma once
// A small blocking HTTP client for end-to-end tests (loopback only).

#include <chrono>
#include <map>
#include <string>

namespace vumo::e2e {

struct HttpResponse {
  long status = 0;  // 0 when the request could not be made
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

HttpResponse http_request(const std::string& method, const std::string& url, const std::string& body = {},
                          const std::map<std::string, std::string>& headers = {});
// The same request sent from `local_address` (another loopback address, such
// as 127.0.0.2, stands for another machine).
HttpResponse http_request_from(const std::string& local_address, const std::string& method, const std::string& url,
                               const std::string& body = {}, const std::map<std::string, std::string>& headers = {});

// Polls `url` until it answers 200 with `body`, or the time-out passes.
bool wait_for_http(const std::string& url, const std::string& body, std::chrono::milliseconds timeout);

}  // namespace vumo::e2e
