// The outbound HTTP client: request preparation on libcurl, the limits and
// the address rule.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vumo/base/utf8.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/runtime/outbound/fetch_call.hpp"

namespace vumo::runtime::outbound {

namespace {

bool private_v4(uint32_t a) {  // host byte order
  auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0a000000, 8) || in(0x64400000, 10) || in(0x7f000000, 8) || in(0xa9fe0000, 16) ||
         in(0xac100000, 12) || in(0xc0a80000, 16) || in(0xe0000000, 4) || a == 0xffffffffu;
}

bool private_v6(const in6_addr& a) {
  const uint8_t* b = a.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
    const uint32_t v4 = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
    return private_v4(v4);
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return true;
  if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7 unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // fec0::/10 old site-local
  return b[0] == 0xff;                                     // multicast
}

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

FetchPolicy fetch_policy_from_env(bool hosted) {
  FetchPolicy p;
  p.allow_private = !hosted;
  if (const auto raw = base::env_raw("VUMO_FETCH_PRIVATE")) {
    std::string v(base::utf8_trim(*raw));
    for (char& c : v)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (v == "allow") p.allow_private = true;
    if (v == "block") p.allow_private = false;
  }
  return p;
}

bool is_private_address(const sockaddr* addr) {
  if (!addr) return true;
  if (addr->sa_family == AF_INET) return private_v4(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr));
  if (addr->sa_family == AF_INET6) return private_v6(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
  return true;  // anything but IP is never dialled for a fetch
}

bool is_private_address_text(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return private_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return private_v6(v6);
  return false;
}

std::string_view http_method_name(protocol::HttpMethod m) {
  switch (m) {
    case protocol::HttpMethod::Get:
      return "GET";
    case protocol::HttpMethod::Post:
      return "POST";
    case protocol::HttpMethod::Put:
      return "PUT";
    case protocol::HttpMethod::Patch:
      return "PATCH";
    case protocol::HttpMethod::Delete:
      return "DELETE";
    case protocol::HttpMethod::Head:
      return "HEAD";
  }
  return "GET";
}

bool method_sends_body(protocol::HttpMethod m, std::string_view body) {
  return !body.empty() &&
         (m == protocol::HttpMethod::Post || m == protocol::HttpMethod::Put || m == protocol::HttpMethod::Patch);
}

namespace detail {

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

}  // namespace detail

FetchOutcome fetch_blocking(const FetchRequest& request, const FetchPolicy& policy, const std::function<bool()>& stop) {
  detail::FetchCall call(request, policy);
  if (!call.easy()) return *call.setup_error();
  const CURLcode done = detail::perform_until_stopped(call.easy(), stop);
  if (done == CURLE_ABORTED_BY_CALLBACK) return FetchError{false, "request cancelled"};
  return call.outcome(done);
}

}  // namespace vumo::runtime::outbound
