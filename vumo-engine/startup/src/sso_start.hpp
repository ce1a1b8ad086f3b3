#pragma once
// The pieces of settle_sso (api_families.hpp), apart so that each rule can be
// tested: the decision from the environment, which key-set URLs may be
// fetched, and the one fetch.
//
// Promises:
// - The key set is fetched over https only. Plain http is allowed only to a
//   loopback host and only with JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK=1 (for
//   tests with a local key-set server); a redirect may lead to https only.
// - One GET, no retry, bounded by the time-out and by kMaxJwksBytes.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api_families.hpp"
#include "vumo/base/result.hpp"

namespace vumo::engine::startup {

// The hosted control plane: the default issuer, and with the key-set path the
// default key-set URL.
inline constexpr std::string_view kDefaultControlOrigin = "https://control.vumo.dev";
inline constexpr std::string_view kJwksPath = "/.well-known/jwks.json";
inline constexpr std::chrono::milliseconds kJwksFetchTimeout{15'000};
// A key set is a few hundred bytes; anything this large is not one.
inline constexpr size_t kMaxJwksBytes = 1 << 20;

// Whether single sign-on is on, and from where; `line` is the info line of a
// decision to leave it off.
struct SsoDecision {
  bool on = false;
  std::string off_line;
  std::string issuer;
  std::string jwks_url;
  std::string audience;
  bool allow_http_loopback = false;
};
SsoDecision decide_sso(const EnvLookup& env, const core::VumoConfig* config);

// https, or http to a loopback host when `allow_http_loopback`.
bool jwks_url_allowed(std::string_view url, bool allow_http_loopback);

// Why a fetch gave no key-set text; `text` completes the stage's line.
struct JwksFetchFailure {
  enum class Stage { kClient, kFetch, kRead };
  Stage stage = Stage::kFetch;
  std::string text;
};
// One GET of the key set (the URL must already be allowed).
base::Result<std::string, JwksFetchFailure> fetch_jwks(const std::string& url, bool allow_http_loopback,
                                                       std::chrono::milliseconds timeout);

// settle_sso with the fetch's time-out given.
std::shared_ptr<const runtime::principals::SsoVerifier> settle_sso_within(const EnvLookup& env,
                                                                          const core::VumoConfig* config,
                                                                          const EngineLog& out,
                                                                          std::chrono::milliseconds timeout);

}  // namespace vumo::engine::startup
