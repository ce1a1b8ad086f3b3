// POST /auth/sso on a loopback server: the family gate, single sign-on off,
// where the token comes from, refusals that log no token, the organisation
// table through the route, and the session the exchange issues and stores.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>

#include "http_client.hpp"
#include "sso_test_keys.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/principals/principal.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/principals/sso.hpp"

namespace vumo::runtime::api {
namespace {

using e2e::http_request;
using nlohmann::json;
using principals::sso_test::sign_jwt;
using principals::sso_test::TestKey;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";
constexpr const char* kIssuer = "https://control.example.test";
constexpr const char* kAudience = "wss://box-7.example.test/ws";
constexpr uint64_t kThirtyDaysMs = 2'592'000'000;

// Only sessions matter here; stored sessions are kept, the rest answers empty.
class SessionStore : public UserStore {
 public:
  StoreFuture<void> register_user(principals::UserDbRecord) override {
    return StoreFuture<void>::ready(base::Err("unused"));
  }
  StoreFuture<std::optional<principals::UserDbRecord>> find_user_by_email(std::string) override {
    return StoreFuture<std::optional<principals::UserDbRecord>>::ready(std::optional<principals::UserDbRecord>());
  }
  StoreFuture<uint64_t> count_users_with_password() override { return StoreFuture<uint64_t>::ready(uint64_t{0}); }
  StoreFuture<void> persist_session(principals::SessionRecord session) override {
    std::lock_guard lock(mu_);
    if (fail_persist_) return StoreFuture<void>::ready(base::Err("disk full"));
    sessions_[session.token_hash] = std::move(session);
    return StoreFuture<void>::ready(base::Result<void>());
  }
  StoreFuture<void> delete_session(std::string) override { return StoreFuture<void>::ready(base::Result<void>()); }
  StoreFuture<void> remember_login_address(LoginAddressRecord, int64_t) override {
    return StoreFuture<void>::ready(base::Ok());
  }
  StoreFuture<std::vector<LoginAddressRecord>> login_addresses(int64_t) override {
    return StoreFuture<std::vector<LoginAddressRecord>>::ready(std::vector<LoginAddressRecord>{});
  }
  StoreFuture<bool> session_exists(std::string token_hash) override {
    std::lock_guard lock(mu_);
    return StoreFuture<bool>::ready(sessions_.count(token_hash) > 0);
  }
  std::optional<principals::SessionRecord> stored(const std::string& token) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(principals::sha256_hex(token));
    return it == sessions_.end() ? std::nullopt : std::optional<principals::SessionRecord>(it->second);
  }
  void fail_persist() {
    std::lock_guard lock(mu_);
    fail_persist_ = true;
  }

 private:
  std::mutex mu_;
  bool fail_persist_ = false;
  std::map<std::string, principals::SessionRecord> sessions_;
};

struct Options {
  bool api = true;
  bool principals = true;
  bool sso = true;
  std::optional<std::string> owner_org;
};

struct Fixture {
  TestKey key;
  std::shared_ptr<SessionStore> users = std::make_shared<SessionStore>();
  std::shared_ptr<ApiContext> api;
  std::shared_ptr<ApiServerHandle> server;
  std::string url;
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  explicit Fixture(Options o = {}) {
    if (o.api) {
      api = std::make_shared<ApiContext>();
      api->api_key = kAdminKey;
      api->api_identity = principals::api_key_identity(kAdminKey);
      if (o.principals) {
        std::shared_ptr<const principals::SsoVerifier> sso;
        if (o.sso) {
          sso = std::make_shared<const principals::SsoVerifier>(*principals::build_sso_verifier(
              R"({"keys":[{"kid":"k1","x":")" + key.x() + R"("}]})", kIssuer, kAudience));
        }
        api->principals = PrincipalsPart{principals::PrincipalRegistry("test-swarm"), users, false, o.owner_org, sso};
      }
    }
    ApiServerOptions options;
    options.log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), api, nullptr, std::nullopt, options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    url = "http://" + server->local_address() + "/auth/sso";
  }

  std::string token(json claims, const std::string& kid = "k1") {
    return sign_jwt(key, {{"alg", "EdDSA"}, {"kid", kid}}, claims);
  }
  static json claims(const std::string& sub = "user-42") {
    const uint64_t now = principals::runtime_now_ms() / 1000;
    return {{"iss", kIssuer}, {"sub", sub}, {"aud", kAudience}, {"exp", now + 600}};
  }
  e2e::HttpResponse exchange(const std::string& jwt) { return http_request("POST", url, json{{"jwt", jwt}}.dump()); }
  std::vector<std::string> lines() {
    std::lock_guard lock(log_mu);
    return log_lines;
  }
  bool logged(const std::string& text) {
    auto all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  std::optional<std::pair<principals::Principal, principals::Role>> session(const std::string& token) {
    return api->principals->registry.validate_with_role(token, principals::runtime_now_ms());
  }
};

void expect_refusal(const e2e::HttpResponse& r, long status, const std::string& error, const std::string& code) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.body, (json{{"code", code}, {"error", error}}.dump()));
}

TEST(SsoRoute, FamilyGateAndSsoOff) {
  {
    Options o;
    o.api = false;
    Fixture f(o);
    auto r = http_request("POST", f.url, "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"auth API not enabled"})");
  }
  {
    Options o;
    o.principals = false;
    Fixture f(o);
    auto r = http_request("POST", f.url, "{}");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"j({"error":"auth unavailable (no durable store)"})j");
  }
  {
    // The settings are looked at before the token: no token still gets 501.
    Options o;
    o.sso = false;
    Fixture f(o);
    expect_refusal(http_request("POST", f.url, ""), 501, "sso not configured", "sso.not_configured");
    expect_refusal(f.exchange(f.token(Fixture::claims())), 501, "sso not configured", "sso.not_configured");
    EXPECT_TRUE(f.logged(
        "[auth] sso.not_configured — POST /auth/sso answered 501: SSO is OFF on this box (JAXO_SSO=0, or the JWKS "
        "fetch failed at boot — see the boot log posture line); box is local-only"));
  }
}

TEST(SsoRoute, NoTokenPresented) {
  Fixture f;
  const std::pair<std::string, std::map<std::string, std::string>> cases[] = {
      {"", {}},
      {R"({"jwt":"  "})", {}},
      {"", {{"Authorization", "Bearer sess_" + std::string(64, 'a')}}},
      {"", {{"Authorization", "bearer " + f.token(Fixture::claims())}}},
  };
  for (const auto& [body, headers] : cases) {
    expect_refusal(http_request("POST", f.url, body, headers), 401, "no jwt presented", "sso.no_jwt");
  }
  EXPECT_TRUE(
      f.logged("[auth] sso.no_jwt — POST /auth/sso answered 401: no Authorization: Bearer and no {jwt} body field"));
}

TEST(SsoRoute, ATokenThatFailsIsRefusedAndNeverLogged) {
  Fixture f;
  const std::string expected_line =
      "[auth] sso.verify_failed — POST /auth/sso answered 401: JWT failed verification (bad signature, expired, alg "
      "mismatch, or iss != expected). expected_iss='https://control.example.test' (iss is EXACT-matched — a "
      "trailing-slash difference fails); token not logged";
  json no_aud = Fixture::claims();
  no_aud.erase("aud");
  json wrong_aud = Fixture::claims();
  wrong_aud["aud"] = "wss://elsewhere/ws";
  json slash = Fixture::claims();
  slash["iss"] = std::string(kIssuer) + "/";
  json expired = Fixture::claims();
  expired["exp"] = principals::runtime_now_ms() / 1000 - 1;
  const std::string tokens[] = {f.token(no_aud), f.token(wrong_aud), f.token(slash), f.token(expired),
                                f.token(Fixture::claims(), "k-unknown")};
  for (const auto& token : tokens) {
    expect_refusal(f.exchange(token), 401, "invalid or expired jwt", "sso.verify_failed");
    // From the header too.
    expect_refusal(http_request("POST", f.url, "", {{"Authorization", "Bearer " + token}}), 401,
                   "invalid or expired jwt", "sso.verify_failed");
  }
  EXPECT_TRUE(f.logged(expected_line));
  for (const auto& line : f.lines()) {
    for (const auto& token : tokens) {
      EXPECT_EQ(line.find(token.substr(token.rfind('.') + 1)), std::string::npos) << line;
      EXPECT_EQ(line.find(token.substr(0, token.find('.'))), std::string::npos) << line;
    }
  }
}

TEST(SsoRoute, AGoodTokenIssuesAStoredThirtyDaySession) {
  Fixture f;
  const uint64_t before = principals::runtime_now_ms();
  const std::string jwt = f.token(Fixture::claims());
  auto r = f.exchange(jwt);
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = json::parse(r.body);
  const std::string token = body.at("token");
  EXPECT_TRUE(std::regex_match(token, std::regex("sess_[0-9a-f]{64}")));
  EXPECT_EQ(body.at("principal_id"), "user-42");
  EXPECT_EQ(body.at("kind"), "user");
  const uint64_t expires = body.at("expires_ms");
  EXPECT_GE(expires, before + kThirtyDaysMs);
  EXPECT_LE(expires, principals::runtime_now_ms() + kThirtyDaysMs);
  auto who = f.session(token);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->first.id, "user-42");
  EXPECT_EQ(who->second, principals::Role::kGuest);
  auto stored = f.users->stored(token);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->principal_id, "user-42");
  EXPECT_TRUE(
      f.logged("[auth] sso.ok — /auth/sso exchanged a verified control JWT for a box session: principal "
               "'user-42' kind User role Guest"));

  // The same token again is a second, different session.
  auto again = f.exchange(jwt);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_NE(json::parse(again.body).at("token"), token);

  // The body's token is used and the header is not looked at.
  auto both =
      http_request("POST", f.url, json{{"jwt", " " + jwt + " "}}.dump(), {{"Authorization", "Bearer not.a.jwt"}});
  EXPECT_EQ(both.status, 200) << both.body;
}

TEST(SsoRoute, AnAgentTokenIssuesAnAgentSession) {
  Fixture f;
  for (const auto& [ptype, kind] : {std::pair<std::string, std::string>{"agent", "agent"}, {"Agent", "user"}}) {
    json claims = Fixture::claims("agent-9");
    claims["ptype"] = ptype;
    auto r = f.exchange(f.token(claims));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body).at("kind"), kind) << ptype;
  }
  EXPECT_TRUE(
      f.logged("[auth] sso.ok — /auth/sso exchanged a verified control JWT for a box session: principal "
               "'agent-9' kind Agent role Guest"));
}

TEST(SsoRoute, AFailedSessionStoreStillAnswersWithTheSession) {
  Fixture f;
  f.users->fail_persist();
  auto r = f.exchange(f.token(Fixture::claims()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(f.session(json::parse(r.body).at("token")).has_value());
}

TEST(SsoRoute, OrganisationTable) {
  using M = json;
  struct Case {
    std::string name;
    std::optional<std::string> owner_org;
    std::string org;
    M memberships;
    long status;
    principals::Role role;
  };
  const Case cases[] = {
      {"no owner org: guest whatever the memberships", std::nullopt, "o1",
       M::array({{{"org", "o1"}, {"role", "owner"}}}), 200, principals::Role::kGuest},
      {"org claim only", "o1", "o1", M::array(), 200, principals::Role::kGuest},
      {"first matching membership", "o1", "o2",
       M::array({{{"org", "o2"}, {"role", "owner"}}, {{"org", "o1"}, {"role", "admin"}}}), 200,
       principals::Role::kAdmin},
      {"owner", "o1", "", M::array({{{"org", "o1"}, {"role", "owner"}}}), 200, principals::Role::kOwner},
      {"member", "o1", "", M::array({{{"org", "o1"}, {"role", "member"}}}), 200, principals::Role::kMember},
      {"case-sensitive role", "o1", "", M::array({{{"org", "o1"}, {"role", "Owner"}}}), 200, principals::Role::kGuest},
      {"outside the org", "o1", "o2", M::array({{{"org", "o3"}, {"role", "owner"}}}), 403, principals::Role::kGuest},
  };
  for (const auto& c : cases) {
    Options o;
    o.owner_org = c.owner_org;
    Fixture f(o);
    json claims = Fixture::claims();
    claims["org"] = c.org;
    claims["memberships"] = c.memberships;
    auto r = f.exchange(f.token(claims));
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status != 200) {
      expect_refusal(r, 403, "not a member of this swarm's org", "sso.not_member");
      EXPECT_TRUE(
          f.logged("[auth] sso.not_member — POST /auth/sso answered 403: verified principal 'user-42' is not "
                   "a member of this box's owning org. presented org='o2' memberships=[o3:owner] "
                   "owner_org='o1'"))
          << c.name;
      continue;
    }
    auto who = f.session(json::parse(r.body).at("token"));
    ASSERT_TRUE(who.has_value()) << c.name;
    EXPECT_EQ(who->second, c.role) << c.name;
  }
}

}  // namespace
}  // namespace vumo::runtime::api
