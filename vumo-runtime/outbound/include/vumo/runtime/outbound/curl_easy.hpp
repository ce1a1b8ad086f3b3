#pragma once
// What the runtime's blocking libcurl exchanges share: owned handles, a
// header list and a response body collected up to a cap.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::runtime::outbound::detail {

// curl_global_init, once per process.
void ensure_curl_global();

// The transfer of `easy` as curl_easy_perform runs it, but asking `stop`
// every kStopPollMs while it waits on the network: once `stop` answers true
// the transfer ends with CURLE_ABORTED_BY_CALLBACK, however slowly the peer
// sends (libcurl's progress callback alone may wait a second between calls).
// An empty `stop` is curl_easy_perform itself.
inline constexpr long kStopPollMs = 50;
CURLcode perform_until_stopped(CURL* easy, const std::function<bool()>& stop);

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// The lines as one header list; fails only when libcurl cannot allocate.
inline base::Result<CurlSlist> curl_header_list(const std::vector<std::string>& lines) {
  CurlSlist list;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return base::Err("out of memory");
    (void)list.release();
    list.reset(next);
  }
  return list;
}

// A response body gathered up to `cap` bytes; more ends the transfer.
struct CappedBody {
  explicit CappedBody(size_t limit) : cap(limit) {}
  size_t cap = 0;
  std::string body;
  bool over_cap = false;
};
// CURLOPT_WRITEFUNCTION for a CappedBody given as CURLOPT_WRITEDATA.
inline size_t append_capped(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<CappedBody*>(user);
  const size_t n = size * count;
  if (out->body.size() + n > out->cap) {
    out->over_cap = true;
    return 0;
  }
  out->body.append(data, n);
  return n;
}

}  // namespace vumo::runtime::outbound::detail
