#pragma once
// Single sign-on as the HTTP API's start-up settles it, in pieces so that each
// rule can be tested: the decision from the environment, which key-set URLs
// may be fetched, the fetch, and its retries.
//
// Promises:
// - The key set is fetched over https only. Plain http is allowed only to a
//   loopback host and only with JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK=1 (for
//   tests with a local key-set server); a redirect may lead to https only.
// - Each fetch is one GET, bounded by the time-out and by kMaxJwksBytes.
// - A box with single sign-on on fails closed while its key set is missing:
//   start_sso says so in one line and a JwksRetry fetches again, 2 s after
//   the failure, then doubling up to 5 min between tries, until a key set
//   loads (then single sign-on is on, with the usual enabled line) or it is
//   stopped. A URL that may not be fetched is not retried.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
// One GET of the key set (the URL must already be allowed); a `stop` that
// answers true ends it at once, as a fetch failure.
base::Result<std::string, JwksFetchFailure> fetch_jwks(const std::string& url, bool allow_http_loopback,
                                                       std::chrono::milliseconds timeout,
                                                       const std::function<bool()>& stop = {});

// One try at the key set of a decision that is on: the verifier, or the
// warning line that says why there is none and whether trying again may help.
struct KeySetLoad {
  std::shared_ptr<const runtime::principals::SsoVerifier> verifier;
  std::string failure;
  bool retryable = false;
};
KeySetLoad load_key_set(const SsoDecision& d, std::chrono::milliseconds timeout,
                        const std::function<bool()>& stop = {});
// "[engine] BOX SSO enabled — trusted issuer '{}' (JWKS {})".
std::string sso_enabled_line(const SsoDecision& d);

inline constexpr std::chrono::milliseconds kJwksFirstRetry{2'000};
inline constexpr std::chrono::milliseconds kJwksLongestRetry{300'000};

// The key set fetched again on a thread of its own ("vumo-jwks-retry") until
// one loads into `slot`. stop() (and the destructor, which joins) ends a
// fetch in flight at once.
class JwksRetry {
 public:
  JwksRetry(SsoDecision decision, runtime::api::SsoSlot slot, EngineLog out,
            std::chrono::milliseconds first = kJwksFirstRetry, std::chrono::milliseconds timeout = kJwksFetchTimeout);
  ~JwksRetry();
  JwksRetry(const JwksRetry&) = delete;
  JwksRetry& operator=(const JwksRetry&) = delete;
  void stop();

 private:
  void run(std::chrono::milliseconds first, std::chrono::milliseconds timeout);
  bool stopped();

  SsoDecision decision_;
  runtime::api::SsoSlot slot_;
  EngineLog out_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::jthread thread_;
};

// World resource: the retries of a key set that did not load at start.
struct JwksRetryRes {
  std::shared_ptr<JwksRetry> retry;
};

// Single sign-on as the HTTP API starts with it, settled once per process:
// the decision, its slot (a verifier when the key set loaded) and, for a box
// with single sign-on on and no key set, the retries. Logs the decision's or
// the fetch's line, and for a missing key set the fail-closed line.
struct SsoStart {
  SsoDecision decision;
  runtime::api::SsoSlot slot;
  std::shared_ptr<JwksRetry> retry;
};
SsoStart start_sso(const EnvLookup& env, const core::VumoConfig* config, const EngineLog& out,
                   std::chrono::milliseconds timeout = kJwksFetchTimeout);

}  // namespace vumo::engine::startup
