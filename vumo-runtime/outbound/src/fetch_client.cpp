// The outbound HTTP client: the address rule, the policy from the
// environment and the blocking fetch over a FetchCall (fetch_call.cpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

FetchOutcome fetch_blocking(const FetchRequest& request, const FetchPolicy& policy, const std::function<bool()>& stop) {
  detail::FetchCall call(request, policy);
  if (!call.easy()) return *call.setup_error();
  const CURLcode done = detail::perform_until_stopped(call.easy(), stop);
  if (done == CURLE_ABORTED_BY_CALLBACK) return FetchError{false, "request cancelled"};
  return call.outcome(done);
}

}  // namespace vumo::runtime::outbound
