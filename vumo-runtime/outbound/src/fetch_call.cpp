// One request on libcurl: its preparation, the body limit, and the address
// rule applied to every connection it opens.

#include "vumo/runtime/outbound/fetch_call.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "vumo/base/utf8.hpp"

namespace vumo::runtime::outbound::detail {

namespace {

std::string address_text(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
  } else if (addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

bool header_text_ok(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

FetchCall::FetchCall(const FetchRequest& request, const FetchPolicy& policy)
    : allow_private_(policy.allow_private), private_address_(policy.private_address) {
  ensure_curl_global();
  for (const auto& [name, value] : request.headers) {
    if (name.empty()) continue;
    if (!header_text_ok(name) || !header_text_ok(value) || name.find(':') != std::string::npos) {
      setup_error_ = FetchError{false, fmt::format("invalid header {}", base::debug_quoted(name))};
      return;
    }
    // "Name:" alone would make curl drop the header; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers_, line.c_str());
    if (!next) {
      setup_error_ = FetchError{false, "out of memory"};
      return;
    }
    headers_ = next;
  }
  easy_ = curl_easy_init();
  if (!easy_) {
    setup_error_ = FetchError{false, "http client build failed"};
    return;
  }
  curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kFetchMaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, kFetchConnectTimeoutMs);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, kFetchTotalTimeoutMs);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, policy.user_agent.c_str());
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &FetchCall::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &FetchCall::on_open_socket);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
  if (!policy.allow_private) {
    // A proxy would dial the target on our behalf, out of the rule's sight.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
  }
  if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  const std::string method(http_method_name(request.method));
  const bool with_body = method_sends_body(request.method, request.body);
  switch (request.method) {
    case protocol::HttpMethod::Get:
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      break;
    case protocol::HttpMethod::Head:
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
      break;
    default:
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
      break;
  }
  if (with_body) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }
}

FetchCall::~FetchCall() {
  if (easy_) curl_easy_cleanup(easy_);
  if (headers_) curl_slist_free_all(headers_);
}

size_t FetchCall::on_body(char* data, size_t size, size_t n, void* self) {
  auto* call = static_cast<FetchCall*>(self);
  const size_t len = size * n;
  if (call->body_.size() + len > kFetchBodyLimit) {
    call->body_over_ = true;
    return 0;  // ends the transfer with a write error
  }
  call->body_.append(data, len);
  return len;
}

curl_socket_t FetchCall::on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto* call = static_cast<FetchCall*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const auto* addr = &address->addr;
  const bool is_private = call->private_address_ ? call->private_address_(addr) : is_private_address(addr);
  if (!call->allow_private_ && is_private) {
    call->refused_ = address_text(addr);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

FetchOutcome FetchCall::outcome(CURLcode code) const {
  if (setup_error_) return *setup_error_;
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return FetchAnswer{status, base::utf8_lossy(body_)};
  }
  if (body_over_) return FetchError{true, "body over 1 MiB"};
  if (!refused_.empty())
    return FetchError{false, fmt::format("address {} refused: private, loopback and link-local addresses are "
                                         "blocked on this engine",
                                         refused_)};
  std::string text = error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(code));
  // An error after the status line means the body broke off.
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  const bool body_error =
      status > 0 && (code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_BAD_CONTENT_ENCODING ||
                     code == CURLE_WRITE_ERROR || code == CURLE_OPERATION_TIMEDOUT);
  return FetchError{body_error, std::move(text)};
}

}  // namespace vumo::runtime::outbound::detail
