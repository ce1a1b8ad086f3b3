#pragma once
// The check of the engine's advertised public WebSocket URL: does it name a
// host, does the host resolve, and does a request to it come back to this
// very process (its /healthz/id answers this process's boot id).
//
//   std::string text = ws_url_warning(check_public_ws_url(config.public_ws_url, hosted));
//
// Promises:
//   - the check never fails: every problem is a verdict;
//   - it blocks for name resolution and at most one 5-second request, so it
//     runs on a thread of its own;
//   - at most 4 KiB of the answer is read, and a foreign boot id is quoted
//     with at most 128 bytes, control characters escaped.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vumo::runtime::api {

namespace ws_url {
struct Verified {
  std::string host;
};
struct EmptyHosted {};
struct Local {};
struct Unresolvable {
  std::string url, detail;
};
struct Unreachable {
  std::string url;
  std::vector<std::string> addresses;
  std::string detail;
};
struct Foreign {
  std::string url;
  std::vector<std::string> addresses;
  std::string boot_id;
};
}  // namespace ws_url
using WsUrlVerdict = std::variant<ws_url::Verified, ws_url::EmptyHosted, ws_url::Local, ws_url::Unresolvable,
                                  ws_url::Unreachable, ws_url::Foreign>;

// The host of "scheme://host[:port]/...", port removed, brackets of an IPv6
// literal kept; none without "://" or with nothing there.
std::optional<std::string> ws_url_host(std::string_view url);
// "http(s)://authority" for ws, wss, http and https (lower case only); none
// for any other scheme.
std::optional<std::string> ws_url_probe_base(std::string_view url);

// The boot id as the probe quotes it: at most 128 bytes, cut on a character
// boundary, control characters escaped.
std::string quote_probe_answer(std::string_view answer);

// Resolves the host through the system resolver, then compares the answer of
// {probe base}/healthz/id with `own_boot_id` (this process's by default).
WsUrlVerdict check_public_ws_url(const std::string& url, bool hosted);
WsUrlVerdict check_public_ws_url(const std::string& url, bool hosted, const std::string& own_boot_id);

// The operator line for a verdict, beginning with its code ("ws_url.verified", ...).
std::string ws_url_warning(const WsUrlVerdict& verdict);

}  // namespace vumo::runtime::api
