// Settling single sign-on at start: the decision table over a fake
// environment, which key-set URLs may be fetched, and the fetch against small
// loopback servers (a key set, a 404, a redirect to plain http, a server that
// never answers), each ending in its log line, and the retries of a key set
// that did not load.

#include "sso_start.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "stalling_server.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/http/server.hpp"
#include "vumo/runtime/principals/sso.hpp"

namespace vumo::engine::startup {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string, std::less<>>;

EnvLookup lookup(Env env, std::vector<std::string>* asked = nullptr) {
  return [env = std::move(env), asked](std::string_view name) -> std::optional<std::string> {
    if (asked) asked->emplace_back(name);
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

core::VumoConfig hosted_config() {
  core::VumoConfig c;
  c.public_ws_url = "wss://box-7.example.test/ws";
  return c;
}

struct Lines {
  std::mutex mu;
  std::vector<std::pair<LogLevel, std::string>> lines;
  EngineLog log() {
    return EngineLog{[this](LogLevel level, std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(level, std::string(line));
    }};
  }
};

TEST(DecideSso, DecisionTable) {
  const auto hosted = hosted_config();
  core::VumoConfig blank_url;
  blank_url.public_ws_url = "  ";
  const std::string local_off =
      "[engine] BOX SSO OFF — local box (no public_ws_url): SSO auto-off so the board owner is not locked out to "
      "Guest. Set JAXO_SSO=1 to force SSO on locally.";
  const std::string explicit_off = "[engine] BOX SSO OFF — explicit JAXO_SSO=0 (local/self-host box)";
  const struct {
    const char* name;
    Env env;
    const core::VumoConfig* config;
    bool on;
    std::string off_line;
  } cases[] = {
      {"explicit 0 on a hosted box", {{"JAXO_SSO", " 0 "}}, &hosted, false, explicit_off},
      {"explicit 0 on a local box", {{"JAXO_SSO", "0"}}, nullptr, false, explicit_off},
      {"unset on a local box", {}, nullptr, false, local_off},
      {"blank on a local box", {{"JAXO_SSO", "   "}}, nullptr, false, local_off},
      {"a blank public_ws_url is local", {}, &blank_url, false, local_off},
      {"unset on a hosted box", {}, &hosted, true, ""},
      {"1 on a local box", {{"JAXO_SSO", "1"}}, nullptr, true, ""},
      {"false still turns it on", {{"JAXO_SSO", "false"}}, nullptr, true, ""},
      {"00 is not 0", {{"JAXO_SSO", "00"}}, nullptr, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decide_sso(lookup(c.env), c.config);
    EXPECT_EQ(d.on, c.on);
    EXPECT_EQ(d.off_line, c.off_line);
  }
}

TEST(DecideSso, IssuerUrlAndAudience) {
  const auto hosted = hosted_config();
  {
    auto d = decide_sso(lookup({}), &hosted);
    EXPECT_EQ(d.issuer, "https://control.vumo.dev");
    EXPECT_EQ(d.jwks_url, "https://control.vumo.dev/.well-known/jwks.json");
    EXPECT_EQ(d.audience, "wss://box-7.example.test/ws");  // what connect-info tells clients to dial
    EXPECT_FALSE(d.allow_http_loopback);
  }
  {
    // A custom issuer does not move the default key-set URL.
    auto d = decide_sso(lookup({{"JAXO_CONTROL_ISS", " https://cp.example.test "}}), &hosted);
    EXPECT_EQ(d.issuer, "https://cp.example.test");
    EXPECT_EQ(d.jwks_url, "https://control.vumo.dev/.well-known/jwks.json");
  }
  {
    auto d = decide_sso(lookup({{"JAXO_CONTROL_ISS", "  "},
                                {"JAXO_CONTROL_JWKS_URL", " https://keys.example.test/k.json\n"},
                                {"JAXO_CONTROL_AUD", " box-7 "},
                                {"JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK", " 1 "}}),
                        &hosted);
    EXPECT_EQ(d.issuer, "https://control.vumo.dev");
    EXPECT_EQ(d.jwks_url, "https://keys.example.test/k.json");
    EXPECT_EQ(d.audience, "box-7");
    EXPECT_TRUE(d.allow_http_loopback);
  }
  {
    auto d = decide_sso(lookup({{"JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK", "true"}}), &hosted);
    EXPECT_FALSE(d.allow_http_loopback);
  }
  {
    std::vector<std::string> asked;
    (void)decide_sso(lookup({}, &asked), &hosted);
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 3),
              (std::vector<std::string>{"JAXO_SSO", "JAXO_CONTROL_ISS", "JAXO_CONTROL_JWKS_URL"}));
  }
}

TEST(JwksUrlAllowed, HttpsOnlyUnlessLoopbackIsAllowed) {
  const struct {
    std::string url;
    bool allow_loopback;
    bool want;
  } cases[] = {
      {"https://control.example.test/.well-known/jwks.json", false, true},
      {"HTTPS://control.example.test/k", false, true},
      {"https://127.0.0.1:8443/k", false, true},
      {"http://control.example.test/k", false, false},
      {"http://control.example.test/k", true, false},
      {"http://127.0.0.1:8080/k", false, false},
      {"http://127.0.0.1:8080/k", true, true},
      {"http://127.9.9.9/k", true, true},
      {"http://[::1]:8080/k", true, true},
      {"http://localhost:8080/k", true, true},
      {"http://10.0.0.1/k", true, false},
      {"http://127.0.0.1.example.test/k", true, false},
      {"http://user@127.0.0.1:80@evil.example.test/k", true, false},
      {"ftp://127.0.0.1/k", true, false},
      {"file:///etc/passwd", true, false},
      {"not a url", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jwks_url_allowed(c.url, c.allow_loopback), c.want) << c.url << " allow=" << c.allow_loopback;
  }
}

// A loopback server answering every GET with one canned response.
struct StubServer {
  std::unique_ptr<http::Server> server;
  std::string base;
  explicit StubServer(std::function<http::Response()> answer) {
    http::Router router;
    EXPECT_TRUE(router
                    .add_any("/*rest",
                             [answer](http::Request) -> boost::asio::awaitable<http::Response> { co_return answer(); })
                    .ok());
    auto started = http::Server::start("127.0.0.1:0", std::move(router));
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    base = "http://" + server->local_address();
  }
};

std::string ed25519_x() {
  if (sodium_init() < 0) std::abort();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  return base::base64url_encode(std::span<const uint8_t>(pk, sizeof pk));
}

Env loopback_env(const std::string& url) {
  return {{"JAXO_SSO", "1"},
          {"JAXO_CONTROL_ISS", "https://cp.example.test"},
          {"JAXO_CONTROL_JWKS_URL", url},
          {"JAXO_CONTROL_AUD", "box-7"},
          {"JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK", "1"}};
}

TEST(SettleSso, FetchesTheKeySetAndLogsEachOutcome) {
  const std::string x = ed25519_x();
  StubServer good([x] {
    return http::json_response(http::status::ok,
                               R"({"keys":[{"kty":"OKP","crv":"Ed25519","kid":"k1","x":")" + x + R"("}]})");
  });
  StubServer padded(
      [x] { return http::json_response(http::status::ok, R"({"keys":[{"kid":"k1","x":")" + x + R"(="}]})"); });
  StubServer missing([] { return http::json_response(http::status::not_found, R"({"error":"nope"})"); });
  StubServer huge([] { return http::text_response(http::status::ok, std::string(kMaxJwksBytes + 1, ' ')); });
  StubServer redirect([&good] {
    auto r = http::empty_response(http::status::found);
    r.headers.set("Location", good.base + "/jwks");
    return r;
  });
  const struct {
    const char* name;
    Env env;
    bool verifier;
    LogLevel level;
    std::string line;
  } cases[] = {
      {"a good key set", loopback_env(good.base + "/jwks"), true, LogLevel::kInfo,
       "[engine] BOX SSO enabled — trusted issuer 'https://cp.example.test' (JWKS " + good.base + "/jwks)"},
      {"only a padded key", loopback_env(padded.base + "/jwks"), false, LogLevel::kWarning,
       "[engine] SSO disabled — JWKS from " + padded.base + "/jwks had no usable ed25519 keys"},
      {"a 404 is a fetch failure", loopback_env(missing.base + "/jwks"), false, LogLevel::kWarning,
       "[engine] SSO disabled — fetching JWKS from " + missing.base + "/jwks failed: HTTP status 404"},
      {"an oversized answer is a read failure", loopback_env(huge.base + "/jwks"), false, LogLevel::kWarning,
       "[engine] SSO disabled — reading JWKS from " + huge.base + "/jwks failed: key set larger than 1048576 bytes"},
      {"plain http without the loopback allowance",
       [&] {
         auto env = loopback_env(good.base + "/jwks");
         env.erase("JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK");
         return env;
       }(),
       false, LogLevel::kWarning,
       "[engine] SSO disabled — fetching JWKS from " + good.base + "/jwks failed: key set must be fetched over https"},
      {"off",
       {{"JAXO_SSO", "0"}},
       false,
       LogLevel::kInfo,
       "[engine] BOX SSO OFF — explicit JAXO_SSO=0 (local/self-host box)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    auto started = start_sso(lookup(c.env), nullptr, lines.log());
    started.retry.reset();
    auto verifier = started.slot.get();
    ASSERT_EQ(verifier != nullptr, c.verifier);
    // A box that wants single sign-on and has no key set says it fails closed too.
    ASSERT_EQ(lines.lines.size(), started.decision.on && !verifier ? 2u : 1u);
    EXPECT_EQ(lines.lines[0].first, c.level);
    EXPECT_EQ(lines.lines[0].second, c.line);
    if (verifier) {
      EXPECT_EQ(verifier->issuer, "https://cp.example.test");
      EXPECT_EQ(verifier->audience, "box-7");
      EXPECT_EQ(verifier->keys.count("k1"), 1u);
    }
  }

  // A redirect may only lead to https, so one to the plain-http key set fails.
  Lines lines;
  EXPECT_FALSE(start_sso(lookup(loopback_env(redirect.base + "/jwks")), nullptr, lines.log()).slot);
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_TRUE(lines.lines[0].second.starts_with("[engine] SSO disabled — fetching JWKS from " + redirect.base +
                                                "/jwks failed: "))
      << lines.lines[0].second;
}

TEST(SettleSso, AServerThatNeverAnswersEndsInTheFetchLine) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  silent.listen();  // connections complete in the backlog and are never served
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/jwks";
  Lines lines;
  EXPECT_FALSE(start_sso(lookup(loopback_env(url)), nullptr, lines.log(), 300ms).slot);
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_TRUE(lines.lines[0].second.starts_with("[engine] SSO disabled — fetching JWKS from " + url + " failed: "))
      << lines.lines[0].second;
}

// A key set that fails to load is fetched again, less and less often, until
// it loads: then single sign-on is on, with the line of a start that loaded
// it, and the retries end.
TEST(JwksRetry, FetchesAgainUntilTheKeySetLoads) {
  const std::string x = ed25519_x();
  std::atomic<int> asked{0};
  StubServer flaky([&] {
    if (++asked <= 2) return http::json_response(http::status::service_unavailable, R"({"error":"later"})");
    return http::json_response(http::status::ok, R"({"keys":[{"kid":"k1","x":")" + x + R"("}]})");
  });
  const SsoDecision d = decide_sso(lookup(loopback_env(flaky.base + "/jwks")), nullptr);
  runtime::api::SsoSlot slot;
  Lines lines;
  JwksRetry retry(d, slot, lines.log(), 10ms);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!slot && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot.get()->keys.count("k1"), 1u);
  retry.stop();
  std::lock_guard lock(lines.mu);
  ASSERT_EQ(lines.lines.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines.lines[i].first, LogLevel::kWarning);
    EXPECT_TRUE(lines.lines[i].second.starts_with("[engine] SSO disabled — fetching JWKS from " + flaky.base +
                                                  "/jwks failed: HTTP status 503 (retry " + std::to_string(i + 1) +
                                                  "; next in "))
        << lines.lines[i].second;
  }
  EXPECT_EQ(lines.lines[2], std::pair(LogLevel::kInfo, sso_enabled_line(d)));
  EXPECT_EQ(asked.load(), 3);
}

// A stop ends a retry that waits on a key-set server saying nothing at
// once, not at the fetch's 15 s time-out.
TEST(JwksRetry, AStopEndsAFetchInFlightAtOnce) {
  vumo::testing::StallingServer silent;
  const SsoDecision d = decide_sso(lookup(loopback_env(silent.url("/jwks"))), nullptr);
  runtime::api::SsoSlot slot;
  Lines lines;
  auto retry = std::make_unique<JwksRetry>(d, slot, lines.log(), 10ms);
  ASSERT_TRUE(silent.wait_requests(1));
  const auto began = std::chrono::steady_clock::now();
  retry.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);  // a wide bound
  EXPECT_FALSE(slot);
  std::lock_guard lock(lines.mu);
  EXPECT_TRUE(lines.lines.empty());  // a stop is no failure worth a line
}

// A box with single sign-on on whose key set is missing at start says that
// it fails closed and starts retrying; one whose key set may never be
// fetched (plain http) says it without retrying.
TEST(StartSso, AMissingKeySetFailsClosedAndIsRetried) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor closed(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/jwks";
  closed.close();  // nothing listens there: the fetch fails at once
  const struct {
    const char* name;
    Env env;
    bool retries;
  } cases[] = {
      {"unreachable", loopback_env(nowhere), true},
      {"plain http refused",
       [&] {
         auto env = loopback_env(nowhere);
         env.erase("JAXO_CONTROL_JWKS_ALLOW_HTTP_LOOPBACK");
         return env;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    auto started = start_sso(lookup(c.env), nullptr, lines.log());
    EXPECT_TRUE(started.decision.on);
    EXPECT_FALSE(started.slot);
    EXPECT_EQ(started.retry != nullptr, c.retries);
    started.retry.reset();
    std::lock_guard lock(lines.mu);
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_TRUE(
        lines.lines[0].second.starts_with("[engine] SSO disabled — fetching JWKS from " + nowhere + " failed: "));
    EXPECT_EQ(lines.lines[1].second,
              std::string("[engine] BOX SSO key set unavailable — failing closed: the first account needs the admin "
                          "key and /auth/sso answers 501") +
                  (c.retries ? "; retrying the JWKS fetch in 2 s, then less often until it loads" : ""));
  }
}

}  // namespace
}  // namespace vumo::engine::startup
