#pragma once
// The control plane's token requests and what every control-plane feature
// reads: the base URL, the three token requests (password login, exchange of
// a browser sign-in code, refresh), the reading of a token answer (the
// access-token holder is access_token.hpp's), the organisation id in the token and the
// shortening of answer texts for display.
//
// The requests block (30 s at most) and run on workers, never on the frame.
// No token ever appears in a returned text: answer bodies are not shown, and
// shorten_error_body masks tokens in what it is given.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/account/access_token.hpp"

namespace vumo::gui::account {

struct AuthSession {
  std::string access_jwt;  // never empty
  std::string refresh_token;
  std::string email;
  std::string org;
  std::chrono::steady_clock::time_point expires_at;
};

// Seconds a token answer without a usable `expires_in` is valid for.
inline constexpr int64_t kDefaultExpiresIn = 60;

// JAXO_AUTH_BASE without its trailing "/" when that leaves text, else the
// built-in base. Read anew on every call. A base that is neither https nor
// http to a loopback host is refused ("refusing the control plane {}: use
// https"): passwords and tokens travel in its bodies.
base::Result<std::string> auth_base_url();
// The built-in base (a build setting).
std::string_view default_auth_base_url();

struct RefreshFailure {
  bool rejected = false;  // the control plane refused the refresh token itself
  std::string error;
};

// Whether a sign-in failure says the control plane gave no answer at all
// (its name did not resolve, nothing took the connection, it timed out),
// as against an answer that refused the sign-in.
bool control_plane_unreached(std::string_view failure);

base::Result<AuthSession> login_with_password(const std::string& email, const std::string& password);
// `code_verifier`: the PKCE verifier of the browser sign-in that got `code`.
base::Result<AuthSession> exchange_sign_in_code(const std::string& code, const std::string& code_verifier);
base::Result<AuthSession, RefreshFailure> refresh_access_token(const std::string& refresh_token);

base::Result<AuthSession> parse_token_response(std::string_view text);

// The `org` field, else the token's `org` claim; none when neither is there.
std::optional<std::string> resolve_org_id(const AuthSession& session);
// RFC 4648 §5, trailing "=" ignored, a final partial group dropped; none on
// a character outside the alphabet.
std::optional<std::vector<uint8_t>> decode_base64url(std::string_view text);

// Trimmed, tokens masked as "***", at most 500 characters (then "…").
std::string shorten_error_body(std::string_view text);

}  // namespace vumo::gui::account
