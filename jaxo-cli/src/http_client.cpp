/*
 * Performs one blocking HTTP request with libcurl and returns a reply or a failure. A status such
 * as 404 or 500 is still a reply; a failure means that the transfer did not complete, with
 * unreachable hosts told apart from the rest. The handle and the header list have owners, so early
 * returns free them.
 */
#include "vumo/cli/http_client.hpp"

#include <curl/curl.h>

#include <memory>

namespace vumo::cli {
namespace {

// Returning fewer bytes than offered would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

base::Result<HttpReply, HttpFailure> http_send(const HttpRequest& request) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, CurlDeleter> curl(initialised ? curl_easy_init() : nullptr);
  if (!curl) return HttpFailure{HttpFailure::Kind::kOther, "cannot start the HTTP client"};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // On failure this returns null and leaves the old list intact, still owned by headers;
    // ownership moves only after the check.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return HttpFailure{HttpFailure::Kind::kOther, "out of memory"};
    (void)headers.release();
    headers.reset(grown);
  }
  // libcurl would otherwise announce a body with "Expect: 100-continue" and wait.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
    (void)headers.release();
    headers.reset(grown);
  }

  std::string body;
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // The body options below would turn the request into a POST; this keeps the verb, for example
  // PUT.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // A HEAD reply announces a body that never comes.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // libcurl keeps the pointer without copying, so the body must outlive the transfer. The
    // explicit size lets it contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    const bool connect = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
    // libcurl does not fill the buffer for every error, so the generic text steps in.
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return HttpFailure{connect ? HttpFailure::Kind::kConnect : HttpFailure::Kind::kOther, text};
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpReply{status, std::move(body)};
}

}  // namespace vumo::cli
