#pragma once
// One blocking HTTP request over libcurl: the method and URL as given,
// headers as given (and never "Expect: 100-continue"), a body or none (a
// POST without one sends an empty body), a limit on the whole request's
// time, optionally a cap on the answer's body and a stop token that cancels
// it. Redirects are not followed; only http and https are spoken.
//
//   auto answer = curl::perform({.method = "GET", .url = url, .timeout = 10s});
//   if (!answer) print(answer.error().text);
//
// Any HTTP status is an answer; a failure says what kind it was. A request
// with form parts sends them as a multipart/form-data body (libcurl's MIME
// API), in order, instead of `body`.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::curl {

struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;  // a file part
  std::optional<std::string> content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::vector<FormPart> form{};
  std::chrono::milliseconds timeout{30000};
  std::optional<size_t> answer_cap{};  // body bytes; none: any size
  std::stop_token stop{};
  std::optional<std::chrono::milliseconds> connect_timeout{};  // none: libcurl's own
};

struct Answer {
  long status = 0;
  std::string body;
};

struct Failure {
  enum class Kind { kConnect, kOverCap, kCancelled, kForm, kOther };
  Kind kind = Kind::kOther;
  // "cannot start the HTTP client", "out of memory", "answer larger than {}
  // bytes", "request cancelled", "form part {} not built: {}" or libcurl's
  // own text.
  std::string text;
};

base::Result<Answer, Failure> perform(const Request& request);

}  // namespace vumo::curl
