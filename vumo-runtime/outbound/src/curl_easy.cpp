// libcurl's one global set-up, and a blocking transfer that a stop can end
// at once: the easy handle runs in a multi handle of its own, polled a little
// at a time.

#include "vumo/runtime/outbound/curl_easy.hpp"

#include <mutex>

namespace vumo::runtime::outbound::detail {

namespace {

struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode perform_until_stopped(CURL* easy, const std::function<bool()>& stop) {
  if (!stop) return curl_easy_perform(easy);
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    if (stop()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* msg = curl_multi_info_read(multi.get(), &left);
      result = msg && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_FAILED_INIT;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, kStopPollMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

}  // namespace vumo::runtime::outbound::detail
