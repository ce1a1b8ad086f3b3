#pragma once
// One prepared libcurl request and what it gathers while it runs; shared by
// the blocking client and the fetch runtime's multi handle.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "vumo/runtime/outbound/curl_easy.hpp"
#include "vumo/runtime/outbound/fetch_client.hpp"

namespace vumo::runtime::outbound::detail {

class FetchCall {
 public:
  FetchCall(const FetchRequest& request, const FetchPolicy& policy);
  ~FetchCall();
  FetchCall(const FetchCall&) = delete;
  FetchCall& operator=(const FetchCall&) = delete;

  // Null when the request could not be prepared; `outcome` then says why.
  CURL* easy() const { return easy_; }
  // The result once libcurl finished the transfer with `code`.
  FetchOutcome outcome(CURLcode code) const;
  // The failure that kept the request from being prepared.
  const std::optional<FetchError>& setup_error() const { return setup_error_; }

 private:
  static size_t on_body(char* data, size_t size, size_t n, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);

  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool allow_private_ = true;
  std::function<bool(const sockaddr*)> private_address_;
  std::string body_;
  bool body_over_ = false;
  std::string refused_;
  char error_[CURL_ERROR_SIZE] = {};
  std::optional<FetchError> setup_error_;
};

}  // namespace vumo::runtime::outbound::detail
