#include "sso_start.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "vumo/base/thread.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/runtime/outbound/curl_easy.hpp"
#include "vumo/runtime/principals/sso.hpp"

namespace vumo::engine::startup {

namespace {

// The variable trimmed, none when unset or blank.
std::optional<std::string> trimmed_setting(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value) return std::nullopt;
  const std::string_view t = base::utf8_trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool loopback_host(std::string host) {
  if (lower(host) == "localhost") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// A URL part as libcurl itself reads it, so the check and the fetch never
// disagree about which host is meant.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  CurlText got;
  if (curl_url_get(url, part, &got.text, 0) != CURLUE_OK || got.text == nullptr) return std::nullopt;
  return std::string(got.text);
}

void init_curl_once() {
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)ready;
}

struct Collected {
  std::string body;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* into = static_cast<Collected*>(user);
  const size_t bytes = size * count;
  if (into->body.size() + bytes > kMaxJwksBytes) {
    into->too_large = true;
    return 0;  // ends the transfer
  }
  into->body.append(data, bytes);
  return bytes;
}

}  // namespace

SsoDecision decide_sso(const EnvLookup& env, const core::VumoConfig* config) {
  SsoDecision d;
  const auto sso = env("JAXO_SSO");
  const auto issuer = trimmed_setting(env, "JAXO_CONTROL_ISS");
  const auto jwks_url = trimmed_setting(env, "JAXO_CONTROL_JWKS_URL");
  const auto audience = trimmed_setting(env, "JAXO_CONTROL_AUD");
  const auto allow_http = trimmed_setting(env, "JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK");

  const std::string_view sso_value = sso ? base::utf8_trim(*sso) : std::string_view();
  const bool local_box = config == nullptr || base::utf8_trim(config->public_ws_url).empty();
  if (sso_value == "0") {
    d.off_line = "[engine] BOX SSO OFF — explicit JAXO_SSO=0 (local/self-host box)";
    return d;
  }
  if (sso_value.empty() && local_box) {
    d.off_line =
        "[engine] BOX SSO OFF — local box (no public_ws_url): SSO auto-off so the board owner is not locked out to "
        "Guest. Set JAXO_SSO=1 to force SSO on locally.";
    return d;
  }
  d.on = true;
  d.issuer = issuer.value_or(std::string(kDefaultControlOrigin));
  d.jwks_url = jwks_url.value_or(std::string(kDefaultControlOrigin) + std::string(kJwksPath));
  // A token names the box it was minted for by the URL its clients dial, so a
  // token for one box opens no other.
  if (audience) {
    d.audience = *audience;
  } else {
    const auto engine_addr =
        net::engine_bind_addr(config ? std::optional<std::string_view>(config->engine_bind) : std::nullopt);
    d.audience = connect_ws_url(config, engine_addr);
  }
  d.allow_http_loopback = allow_http == std::optional<std::string>("1");
  return d;
}

bool jwks_url_allowed(std::string_view url, bool allow_http_loopback) {
  init_curl_once();
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return false;
  if (lower(*scheme) == "https") return true;
  if (lower(*scheme) != "http" || !allow_http_loopback) return false;
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  return host && loopback_host(*host);
}

base::Result<std::string, JwksFetchFailure> fetch_jwks(const std::string& url, bool allow_http_loopback,
                                                       std::chrono::milliseconds timeout,
                                                       const std::function<bool()>& stop) {
  using Stage = JwksFetchFailure::Stage;
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return JwksFetchFailure{Stage::kClient, "curl_easy_init failed"};
  char error[CURL_ERROR_SIZE] = {0};
  Collected collected;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, allow_http_loopback ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);

  const CURLcode done = runtime::outbound::detail::perform_until_stopped(h, stop);
  if (done == CURLE_ABORTED_BY_CALLBACK) return JwksFetchFailure{Stage::kFetch, "the engine is stopping"};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) return JwksFetchFailure{Stage::kFetch, fmt::format("HTTP status {}", status)};
  if (collected.too_large) {
    return JwksFetchFailure{Stage::kRead, fmt::format("key set larger than {} bytes", kMaxJwksBytes)};
  }
  if (done != CURLE_OK) {
    const std::string why = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(done));
    return JwksFetchFailure{Stage::kFetch, why};
  }
  return std::move(collected.body);
}

std::string sso_enabled_line(const SsoDecision& d) {
  return fmt::format("[engine] BOX SSO enabled — trusted issuer '{}' (JWKS {})", d.issuer, d.jwks_url);
}

KeySetLoad load_key_set(const SsoDecision& d, std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
  if (!jwks_url_allowed(d.jwks_url, d.allow_http_loopback)) {
    return {nullptr,
            fmt::format("[engine] SSO disabled — fetching JWKS from {} failed: key set must be fetched over https",
                        d.jwks_url),
            false};
  }
  auto body = fetch_jwks(d.jwks_url, d.allow_http_loopback, timeout, stop);
  if (!body) {
    const auto& f = body.error();
    switch (f.stage) {
      case JwksFetchFailure::Stage::kClient:
        return {nullptr, fmt::format("[engine] SSO disabled — http client build failed: {}", f.text), true};
      case JwksFetchFailure::Stage::kFetch:
        return {nullptr, fmt::format("[engine] SSO disabled — fetching JWKS from {} failed: {}", d.jwks_url, f.text),
                true};
      case JwksFetchFailure::Stage::kRead:
        return {nullptr, fmt::format("[engine] SSO disabled — reading JWKS from {} failed: {}", d.jwks_url, f.text),
                true};
    }
  }
  auto verifier = runtime::principals::build_sso_verifier(*body, d.issuer, d.audience);
  if (!verifier) {
    // The control plane may be publishing a broken set for a moment.
    return {nullptr, fmt::format("[engine] SSO disabled — JWKS from {} had no usable ed25519 keys", d.jwks_url), true};
  }
  return {std::make_shared<const runtime::principals::SsoVerifier>(std::move(*verifier)), "", false};
}

JwksRetry::JwksRetry(SsoDecision decision, runtime::api::SsoSlot slot, EngineLog out, std::chrono::milliseconds first,
                     std::chrono::milliseconds timeout)
    : decision_(std::move(decision)), slot_(std::move(slot)), out_(std::move(out)) {
  thread_ = base::spawn_named("vumo-jwks-retry", [this, first, timeout] { run(first, timeout); });
}

JwksRetry::~JwksRetry() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void JwksRetry::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool JwksRetry::stopped() {
  std::lock_guard lock(mu_);
  return stop_;
}

void JwksRetry::run(std::chrono::milliseconds first, std::chrono::milliseconds timeout) {
  auto wait = first;
  for (int attempt = 1;; ++attempt) {
    {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, wait, [this] { return stop_; })) return;
    }
    KeySetLoad loaded = load_key_set(decision_, timeout, [this] { return stopped(); });
    if (stopped()) return;
    if (loaded.verifier) {
      slot_.set(std::move(loaded.verifier));
      out_(LogLevel::kInfo, sso_enabled_line(decision_));
      return;
    }
    wait = std::min(wait * 2, kJwksLongestRetry);
    out_(LogLevel::kWarning, fmt::format("{} (retry {}; next in {} s)", loaded.failure, attempt,
                                         std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    if (!loaded.retryable) return;
  }
}

SsoStart start_sso(const EnvLookup& env, const core::VumoConfig* config, const EngineLog& out,
                   std::chrono::milliseconds timeout) {
  SsoStart s;
  s.decision = decide_sso(env, config);
  if (!s.decision.on) {
    out(LogLevel::kInfo, s.decision.off_line);
    return s;
  }
  KeySetLoad loaded = load_key_set(s.decision, timeout);
  if (loaded.verifier) {
    out(LogLevel::kInfo, sso_enabled_line(s.decision));
    s.slot.set(std::move(loaded.verifier));
    return s;
  }
  out(LogLevel::kWarning, loaded.failure);
  const std::string retrying =
      loaded.retryable ? fmt::format("; retrying the JWKS fetch in {} s, then less often until it loads",
                                     std::chrono::duration_cast<std::chrono::seconds>(kJwksFirstRetry).count())
                       : "";
  out(LogLevel::kWarning, fmt::format("[engine] BOX SSO key set unavailable — failing closed: the first account "
                                      "needs the admin key and /auth/sso answers 501{}",
                                      retrying));
  if (loaded.retryable) s.retry = std::make_shared<JwksRetry>(s.decision, s.slot, out, kJwksFirstRetry, timeout);
  return s;
}

}  // namespace vumo::engine::startup
