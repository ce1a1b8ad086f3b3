#include "vumo/curl/curl_request.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace vumo::curl {
namespace {

struct Transfer {
  std::string body;
  std::optional<size_t> cap;
  bool over_cap = false;
  std::stop_token stop;
};

size_t take_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->cap && t->body.size() + n > *t->cap) {
    t->over_cap = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

int watch_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

Failure other(std::string text) { return Failure{Failure::Kind::kOther, std::move(text)}; }

// The parts keep copies of their data, so the form outlives nothing of the request's.
base::Result<std::unique_ptr<curl_mime, CurlFree>, Failure> build_form(CURL* c, const std::vector<FormPart>& parts) {
  std::unique_ptr<curl_mime, CurlFree> mime(curl_mime_init(c));
  if (!mime) return other("out of memory");
  for (const FormPart& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    CURLcode rc = part == nullptr ? CURLE_OUT_OF_MEMORY : curl_mime_name(part, p.name.c_str());
    if (rc == CURLE_OK) rc = curl_mime_data(part, p.data.data(), p.data.size());
    if (rc == CURLE_OK && p.file_name) rc = curl_mime_filename(part, p.file_name->c_str());
    if (rc == CURLE_OK && p.content_type) rc = curl_mime_type(part, p.content_type->c_str());
    if (rc != CURLE_OK) {
      return Failure{Failure::Kind::kForm, fmt::format("form part {} not built: {}", p.name, curl_easy_strerror(rc))};
    }
  }
  return mime;
}

}  // namespace

base::Result<Answer, Failure> perform(const Request& request) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, CurlFree> curl(ready ? curl_easy_init() : nullptr);
  if (!curl) return other("cannot start the HTTP client");

  std::unique_ptr<curl_slist, CurlFree> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(name + ": " + value)) return other("out of memory");
  }
  // Without this libcurl announces a body with "Expect: 100-continue" and waits for it.
  if (!add_header("Expect:")) return other("out of memory");

  Transfer t{{}, request.answer_cap, false, request.stop};
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // A HEAD reply announces a body that never comes.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  std::unique_ptr<curl_mime, CurlFree> form;
  if (!request.form.empty()) {
    auto built = build_form(c, request.form);
    if (!built) return built.error();
    form = std::move(*built);
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
  } else if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_stop);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(c);
  if (t.over_cap) return Failure{Failure::Kind::kOverCap, fmt::format("answer larger than {} bytes", *t.cap)};
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Failure{Failure::Kind::kCancelled, "request cancelled"};
  if (rc != CURLE_OK) {
    const bool connect = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
    return Failure{connect ? Failure::Kind::kConnect : Failure::Kind::kOther,
                   error_text[0] != '\0' ? error_text : curl_easy_strerror(rc)};
  }
  Answer out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(t.body);
  return out;
}

}  // namespace vumo::curl
