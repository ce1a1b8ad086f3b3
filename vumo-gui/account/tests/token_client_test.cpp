// The control plane's token requests against the stub control plane, the
// token answer, the organisation id in the token and answer shortening.
#include "vumo/gui/account/token_client.hpp"

#include <gtest/gtest.h>

#include "vumo/base/encoding.hpp"
#include "support/stub_control_plane.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::CuttingListener;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using gui::testing::token_answer;

std::string jwt_with_payload(const std::string& payload_json) {
  return "eyJhbGciOiJIUzI1NiJ9." + base::base64url_encode(base::as_bytes(payload_json)) + ".c2ln";
}

TEST(GuiAuthToken, BaseUrlComesFromTheEnvironmentWithoutTrailingSlashes) {
  const std::string fallback(default_auth_base_url());
  const struct {
    std::optional<std::string> env;
    std::string want;  // "!" + text: refused with that text
  } cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"///", fallback},
      {"https://cp.example/", "https://cp.example"},
      {"https://cp.example///", "https://cp.example"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://cp.example/", "!refusing the control plane http://cp.example: use https"},
      {"ftp://127.0.0.1", "!refusing the control plane ftp://127.0.0.1: use https"},
  };
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  EXPECT_NE(fallback.back(), '/');
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    if (c.env)
      env.set("JAXO_AUTH_BASE", *c.env);
    else
      env.unset("JAXO_AUTH_BASE");
    auto base = auth_base_url();
    if (c.want[0] == '!') {
      ASSERT_FALSE(base) << *c.env;
      EXPECT_EQ(base.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(base) << base.error();
      EXPECT_EQ(*base, c.want);
    }
  }
}

TEST(GuiAuthToken, LoginSendsTheCredentialsAndReadsTheStatus) {
  StubControlPlane cp("/");
  cp.on("POST", "/auth/login", StubReply{200, token_answer("a-1", "r-1", 3600, "op@example.com")});
  auto before = std::chrono::steady_clock::now();
  auto s = login_with_password("op@example.com", " pw ");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->access_jwt, "a-1");
  EXPECT_EQ(s->refresh_token, "r-1");
  EXPECT_EQ(s->email, "op@example.com");
  EXPECT_GE(s->expires_at, before + 3599s);
  auto sent = cp.seen_at("POST", "/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"email", "op@example.com"}, {"password", " pw "}}));
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.count("authorization") + sent[0].headers.count("Authorization"), 0u);

  const struct {
    int status;
    std::string body, want;
  } failures[] = {
      {401, R"({"error":"nope","access_jwt":"eyJleak.x.y"})", "invalid credentials"},
      {403, "forbidden", "login failed (403 Forbidden)"},
      {500, "boom", "login failed (500 Internal Server Error)"},
      {470, "", "login failed (470 <unknown status code>)"},
      {200, "", "bad token response: "},  // an empty answer
      {200, R"({"access_jwt":""})", "token response missing access_jwt"},
  };
  for (const auto& f : failures) {
    cp.on("POST", "/auth/login", StubReply{f.status, f.body});
    auto r = login_with_password("a", "b");
    ASSERT_FALSE(r) << f.status;
    EXPECT_EQ(r.error().substr(0, f.want.size()), f.want) << r.error();
    EXPECT_EQ(r.error().find("eyJ"), std::string::npos);
    EXPECT_FALSE(control_plane_unreached(r.error())) << "the service answered: " << r.error();
  }
}

TEST(GuiAuthToken, ASignInWithoutAnyAnswerCountsAsUnreached) {
  vumo::testing::ScopedEnv env;
  env.set("JAXO_AUTH_BASE", "http://127.0.0.1:1");  // nothing listens there
  const auto login = login_with_password("a", "b");
  ASSERT_FALSE(login);
  EXPECT_TRUE(control_plane_unreached(login.error())) << login.error();
  const auto exchange = exchange_sign_in_code("c", "v");
  ASSERT_FALSE(exchange);
  EXPECT_TRUE(control_plane_unreached(exchange.error())) << exchange.error();
  // A service refused before any request is not out of reach.
  env.set("JAXO_AUTH_BASE", "http://192.0.2.1");
  const auto refused = login_with_password("a", "b");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(control_plane_unreached(refused.error())) << refused.error();
  EXPECT_FALSE(control_plane_unreached("invalid credentials"));
}

TEST(GuiAuthToken, TokenAnswersFillTheSessionWithDefaults) {
  const struct {
    std::string text;
    int64_t expires_in;  // -1: fails
    std::string error;
  } cases[] = {
      {R"({"access_jwt":"a","expires_in":120,"org":"o-1"})", 120, ""},
      {R"({"access_jwt":"a"})", 60, ""},
      {R"({"access_jwt":"a","expires_in":-5})", 60, ""},
      {R"({"access_jwt":"a","expires_in":1.5})", 60, ""},
      {R"({"access_jwt":"a","expires_in":"120"})", 60, ""},
      {R"({"access_jwt":"a","expires_in":0,"refresh_token":7,"email":null})", 0, ""},
      {R"({"access_jwt":""})", -1, "token response missing access_jwt"},
      {R"({"access_jwt":5})", -1, "token response missing access_jwt"},
      {R"([1,2])", -1, "token response missing access_jwt"},
      {"not json", -1, "bad token response: "},
  };
  for (const auto& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    auto s = parse_token_response(c.text);
    const auto after = std::chrono::steady_clock::now();
    if (c.expires_in < 0) {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error().substr(0, c.error.size()), c.error) << s.error();
      continue;
    }
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_GE(s->expires_at, before + std::chrono::seconds(c.expires_in)) << c.text;
    EXPECT_LE(s->expires_at, after + std::chrono::seconds(c.expires_in)) << c.text;
    EXPECT_TRUE(s->refresh_token.empty() || c.text.find("refresh_token\":7") == std::string::npos);
  }
  EXPECT_EQ(parse_token_response(R"({"access_jwt":"a","org":"o-1"})")->org, "o-1");
  // A huge validity does not overflow the clock.
  auto far = parse_token_response(R"({"access_jwt":"a","expires_in":18446744073709551615})");
  ASSERT_TRUE(far);
  EXPECT_GT(far->expires_at, std::chrono::steady_clock::now() + 24h);
}

TEST(GuiAuthToken, RefreshIsRejectedOnlyForRefusedTokens) {
  StubControlPlane cp;
  cp.on("POST", "/auth/token", StubReply{200, token_answer("a-2", "")});
  auto ok = refresh_access_token("r-1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->access_jwt, "a-2");
  EXPECT_EQ(ok->refresh_token, "");
  EXPECT_EQ(nlohmann::json::parse(cp.seen_at("POST", "/auth/token").at(0).body),
            (nlohmann::json{{"refresh_token", "r-1"}}));
  const struct {
    int status;
    bool rejected;
    std::string error;
  } cases[] = {
      {401, true, "token refresh failed (401 Unauthorized)"},
      {402, true, "token refresh failed (402 Payment Required)"},
      {403, true, "token refresh failed (403 Forbidden)"},
      {500, false, "token refresh failed (500 Internal Server Error)"},
      {404, false, "token refresh failed (404 Not Found)"},
  };
  for (const auto& c : cases) {
    cp.on("POST", "/auth/token", StubReply{c.status, "{}"});
    auto r = refresh_access_token("r-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rejected, c.rejected) << c.status;
    EXPECT_EQ(r.error().error, c.error);
  }
  cp.on("POST", "/auth/token", StubReply{200, "{\"access_jwt\":"});
  auto bad = refresh_access_token("r-1");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().rejected);

  CuttingListener cut;
  vumo::testing::ScopedEnv env;
  env.set("JAXO_AUTH_BASE", cut.url());
  auto r = refresh_access_token("r-1");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().rejected);
  EXPECT_EQ(r.error().error.rfind("token refresh request failed: ", 0), 0u) << r.error().error;
}

TEST(GuiAuthToken, ExchangeSendsTheCodeWithItsVerifier) {
  StubControlPlane cp;
  cp.on("POST", "/auth/cli/exchange", StubReply{200, token_answer("a-3")});
  ASSERT_TRUE(exchange_sign_in_code("c-1", "v-1"));
  EXPECT_EQ(nlohmann::json::parse(cp.seen_at("POST", "/auth/cli/exchange").at(0).body),
            (nlohmann::json{{"code", "c-1"}, {"code_verifier", "v-1"}}));
  cp.on("POST", "/auth/cli/exchange", StubReply{400, "{}"});
  EXPECT_EQ(exchange_sign_in_code("c-1", "v-1").error(), "token exchange failed (400 Bad Request)");
  vumo::testing::ScopedEnv env;
  env.set("JAXO_AUTH_BASE", "http://127.0.0.1:1");
  EXPECT_EQ(exchange_sign_in_code("c", "v").error().rfind("token exchange request failed: ", 0), 0u);
}

TEST(GuiAuthToken, OrganisationIdFromTheSessionOrTheToken) {
  const std::string std_b64 =
      "eyJ." + base::base64_encode(base::as_bytes(std::string(R"({"org":"o-1","x":"??>"})"))) + ".s";
  const struct {
    std::string org, jwt;
    std::optional<std::string> want;
  } cases[] = {
      {"o-9", "no-dots", "o-9"},
      {"", jwt_with_payload(R"({"org":"o-1"})"), "o-1"},
      {"", "x." + base::base64url_encode(base::as_bytes(std::string(R"({"org":"o-2"})"))), "o-2"},  // one "."
      {"", "no-dots", std::nullopt},
      {"", jwt_with_payload(R"({"org":""})"), std::nullopt},
      {"", jwt_with_payload(R"({"org":5})"), std::nullopt},
      {"", jwt_with_payload(R"({"sub":"u"})"), std::nullopt},
      {"", jwt_with_payload("not json"), std::nullopt},
      {"", std_b64, std::nullopt},  // "+" or "/" of standard base64
  };
  ASSERT_TRUE(std_b64.find_first_of("+/") != std::string::npos) << std_b64;
  for (const auto& c : cases) {
    AuthSession s;
    s.org = c.org;
    s.access_jwt = c.jwt;
    EXPECT_EQ(resolve_org_id(s), c.want) << c.jwt;
  }
  const struct {
    std::string text;
    std::optional<std::string> want;
  } decodes[] = {
      {"aGk", "hi"},         {"aGk=", "hi"},        {"aGk==", "hi"},      {"", ""}, {"a", ""}, {"-_8", "\xfb\xff"},
      {"a+b", std::nullopt}, {"a b", std::nullopt}, {"a=b", std::nullopt}};
  for (const auto& d : decodes) {
    auto got = decode_base64url(d.text);
    if (!d.want) {
      EXPECT_FALSE(got) << d.text;
      continue;
    }
    ASSERT_TRUE(got) << d.text;
    EXPECT_EQ(std::string(got->begin(), got->end()), *d.want) << d.text;
  }
}

TEST(GuiAuthToken, ShortenedBodiesAreTrimmedCutAndHoldNoToken) {
  std::string e501;
  for (int i = 0; i < 501; ++i) e501 += "\u00e9";
  std::string e500;
  for (int i = 0; i < 500; ++i) e500 += "\u00e9";
  EXPECT_EQ(shorten_error_body(e501), e500 + "\u2026");
  EXPECT_EQ(shorten_error_body(e500), e500);
  EXPECT_EQ(shorten_error_body("  ok \n"), "ok");
  const std::string leaks[] = {
      R"({"access_jwt":"abc","refresh_token":"def"})",
      "token eyJhbGciOi.eyJzdWIiOiJ1In0.sig was refused",
      "Authorization: Bearer sess_123456 rejected",
  };
  for (const auto& l : leaks) {
    const std::string shown = shorten_error_body(l);
    for (const char* secret : {"abc", "def", "eyJ", "sess_123456"}) {
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    }
    EXPECT_NE(shown.find("***"), std::string::npos) << shown;
  }
}

// A worker's copy reads the token as it stands, not as it was copied.
TEST(GuiAuthToken, TheHolderKeepsTheLastTokenForEveryCopy) {
  AccessToken token;
  const AccessToken worker_copy = token;
  token.set("t-1");
  EXPECT_EQ(worker_copy.get(), "t-1");
  token.set(std::nullopt);
  EXPECT_EQ(worker_copy.get(), std::nullopt);
  token.set("t-2");
  EXPECT_EQ(AccessToken{}.get(), std::nullopt);  // another holder is its own
}

}  // namespace
}  // namespace vumo::gui::account
