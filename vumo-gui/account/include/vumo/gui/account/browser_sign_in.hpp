#pragma once
// Sign-in with Google through the control plane in the system browser: the
// start page is opened with a redirect to a one-shot listener on
// 127.0.0.1, and the browser's return to GET /cb with a sign-in code is
// exchanged for tokens. Runs on a worker and blocks for up to two minutes.
//
// Each attempt carries a fresh random `state` (128 bits) and a PKCE S256
// challenge; the callback counts only with that state, and the exchange
// sends the verifier. Any other request to the listener (a favicon, a stray
// local client) is answered 404 and the wait goes on until the deadline.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/gui/account/token_client.hpp"

namespace vumo::gui::account {

inline constexpr std::chrono::seconds kBrowserSignInWait{120};

// What the attempt uses of the world; tests replace the clock and the pause.
struct BrowserSignInEnv {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> pause;            // default: a sleep
  std::function<base::Result<void>(const std::string&)> open_url;  // default: common::open_url
  // Told the sign-in address and why no browser opened it; the sign-in then
  // waits for the operator to open it by hand. Without it that fails the
  // sign-in ("could not open the browser: {}").
  std::function<void(const std::string& url, const std::string& why)> show_address;
  std::stop_token stop;  // ends the wait early (the client is closing)
};

base::Result<AuthSession> browser_sign_in(const BrowserSignInEnv& env = {});

// PKCE S256: base64url(SHA-256(verifier)), unpadded.
std::string pkce_challenge(std::string_view verifier);

// The request line's parts: its method, the path of its target and the value
// of the first query pair named `key` (raw, not percent-decoded).
struct RequestLine {
  std::string method;
  std::string path;
  std::string query;  // after the first "?"; empty when none
};
std::optional<RequestLine> parse_request_line(std::string_view line);

// The first non-empty `code` value of the line's query.
std::optional<std::string> query_code_from_request_line(std::string_view line);
// "{error}: {description}" ("+" read as a blank) or "{error}", from the last
// `error` and `error_description` pairs; none without an `error` pair.
std::optional<std::string> sign_in_error_from_request_line(std::string_view line);

}  // namespace vumo::gui::account
