#pragma once
// Outbound HTTP requests for fetch nodes and scripts, on libcurl, with the
// limits and the address rule every outbound request of the engine keeps.
//
//   FetchPolicy policy = fetch_policy_from_env(hosted);
//   FetchOutcome got = fetch_blocking({HttpMethod::Get, "http://example.org/", {}, ""}, policy);
//   if (auto* a = std::get_if<FetchAnswer>(&got)) use(a->status, a->body);
//
// Promises:
//   - only http and https, also on redirects (at most 5);
//   - connecting may take 10 s, the whole request 30 s;
//   - a body over 1 MiB is refused ("body over 1 MiB"), never truncated;
//   - with private addresses blocked, every address a name resolves to and
//     every redirect's address is checked before a socket is opened;
//   - a header whose name or value holds CR, LF or NUL fails the request
//     instead of being sent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sys/socket.h>

#include "vumo/protocol/components.hpp"

namespace vumo::runtime::outbound {

inline constexpr size_t kFetchBodyLimit = 1024 * 1024;
inline constexpr long kFetchConnectTimeoutMs = 10'000;
inline constexpr long kFetchTotalTimeoutMs = 30'000;
inline constexpr long kFetchMaxRedirects = 5;

struct FetchPolicy {
  // Loopback, private, link-local and unique-local addresses may be dialled.
  bool allow_private = true;
  std::string user_agent = "vumo-ai/0.1 (+https://vumo.ai)";
  // Which addresses count as private when they are blocked; empty means
  // `is_private_address`. Tests, which may only dial loopback, narrow it.
  std::function<bool(const sockaddr*)> private_address{};
};

// Private addresses are allowed on a local engine and blocked on a hosted one;
// VUMO_FETCH_PRIVATE=allow or block (any case) decides instead when set.
FetchPolicy fetch_policy_from_env(bool hosted);

// Loopback, unspecified, private (10/8, 172.16/12, 192.168/16, 100.64/10),
// link-local (169.254/16, fe80::/10), unique-local (fc00::/7), multicast and
// broadcast addresses, also inside an IPv4-mapped IPv6 address.
bool is_private_address(const sockaddr* addr);
// The same rule for an address written as text; false for text that is not
// an address.
bool is_private_address_text(std::string_view ip);

// "GET", "POST", ... as sent and logged.
std::string_view http_method_name(protocol::HttpMethod m);
// POST, PUT and PATCH carry a body when it is not empty.
bool method_sends_body(protocol::HttpMethod m, std::string_view body);

struct FetchRequest {
  protocol::HttpMethod method = protocol::HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // empty names are skipped
  std::string body;
};

struct FetchAnswer {
  long status = 0;
  std::string body;  // decoded as UTF-8, invalid sequences as U+FFFD
};
// No answer came (connection, TLS, URL, header, refused address, time-out),
// or the answer's body could not be read (`body_error`: over the limit,
// broken off).
struct FetchError {
  bool body_error = false;
  std::string text;
};
using FetchOutcome = std::variant<FetchAnswer, FetchError>;

// One request on the calling thread. Once `stop` answers true (it is asked
// every few tens of milliseconds) the request ends at once with "request
// cancelled", whatever it was waiting for.
FetchOutcome fetch_blocking(const FetchRequest& request, const FetchPolicy& policy,
                            const std::function<bool()>& stop = {});

}  // namespace vumo::runtime::outbound
