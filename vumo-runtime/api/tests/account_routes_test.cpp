// The account routes on a loopback server, over an in-memory account store
// that can be told to fail: sign-up, login, logout and whoami, their refusals,
// the hashing pool's cap and the failure of each store call.

#include "vumo/runtime/api/account_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "http_client.hpp"
#include "vumo/http/server.hpp"
#include "vumo/runtime/principals/auth.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/api/login_throttle.hpp"
#include "vumo/runtime/api/trusted_proxies.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/principals/sso.hpp"

namespace vumo::runtime::api {
namespace {

using e2e::http_request;
using e2e::http_request_from;
using nlohmann::json;

constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";
constexpr uint64_t kThirtyDaysMs = 30ull * 24 * 60 * 60 * 1000;

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

std::string creds(std::string_view email, std::string_view password) {
  return json{{"email", email}, {"password", password}}.dump();
}

// Accounts and sessions in memory; each call can be made to fail.
class FakeUserStore : public UserStore {
 public:
  struct Failures {
    bool count = false;
    bool register_user = false;
    bool find = false;
    bool persist_session = false;
    bool delete_session = false;
  };

  StoreFuture<void> register_user(principals::UserDbRecord user) override {
    std::lock_guard lock(mu_);
    if (fail_.register_user) return StoreFuture<void>::ready(base::Err("disk full"));
    if (users_.count(user.email)) return StoreFuture<void>::ready(base::Err("email already registered"));
    users_[user.email] = std::move(user);
    return StoreFuture<void>::ready(base::Result<void>());
  }
  StoreFuture<std::optional<principals::UserDbRecord>> find_user_by_email(std::string email) override {
    std::lock_guard lock(mu_);
    if (fail_.find) return dropped<std::optional<principals::UserDbRecord>>();
    auto it = users_.find(email);
    return StoreFuture<std::optional<principals::UserDbRecord>>::ready(
        it == users_.end() ? std::nullopt : std::optional<principals::UserDbRecord>(it->second));
  }
  StoreFuture<uint64_t> count_users_with_password() override {
    std::lock_guard lock(mu_);
    if (fail_.count) return StoreFuture<uint64_t>::ready(base::Err("store closed"));
    uint64_t n = 0;
    for (const auto& [email, user] : users_) n += user.pw_hash.empty() ? 0 : 1;
    return StoreFuture<uint64_t>::ready(n);
  }
  StoreFuture<void> persist_session(principals::SessionRecord session) override {
    std::lock_guard lock(mu_);
    if (fail_.persist_session) return StoreFuture<void>::ready(base::Err("disk full"));
    sessions_[session.token_hash] = std::move(session);
    return StoreFuture<void>::ready(base::Result<void>());
  }
  StoreFuture<void> delete_session(std::string token_hash) override {
    std::lock_guard lock(mu_);
    if (fail_.delete_session) return StoreFuture<void>::ready(base::Err("disk full"));
    sessions_.erase(token_hash);
    return StoreFuture<void>::ready(base::Result<void>());
  }
  StoreFuture<void> remember_login_address(LoginAddressRecord row, int64_t forget_before_ms) override {
    std::lock_guard lock(mu_);
    std::erase_if(login_addresses_, [&](const LoginAddressRecord& r) {
      return r.account == row.account && (r.address == row.address || r.signed_in_ms < forget_before_ms);
    });
    login_addresses_.push_back(std::move(row));
    return StoreFuture<void>::ready(base::Ok());
  }
  StoreFuture<std::vector<LoginAddressRecord>> login_addresses(int64_t since_ms) override {
    std::lock_guard lock(mu_);
    std::vector<LoginAddressRecord> out;
    for (const auto& r : login_addresses_) {
      if (r.signed_in_ms >= since_ms) out.push_back(r);
    }
    return StoreFuture<std::vector<LoginAddressRecord>>::ready(std::move(out));
  }
  StoreFuture<bool> session_exists(std::string token_hash) override {
    std::lock_guard lock(mu_);
    return StoreFuture<bool>::ready(sessions_.count(token_hash) > 0);
  }

  void fail(Failures f) {
    std::lock_guard lock(mu_);
    fail_ = f;
  }
  void add_user(principals::UserDbRecord user) {
    std::lock_guard lock(mu_);
    users_[user.email] = std::move(user);
  }
  std::optional<principals::UserDbRecord> user(const std::string& email) {
    std::lock_guard lock(mu_);
    auto it = users_.find(email);
    return it == users_.end() ? std::nullopt : std::optional<principals::UserDbRecord>(it->second);
  }
  std::optional<principals::SessionRecord> stored_session(const std::string& token) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(principals::sha256_hex(token));
    return it == sessions_.end() ? std::nullopt : std::optional<principals::SessionRecord>(it->second);
  }

 private:
  // A store task that ended without answering.
  template <class T>
  static StoreFuture<T> dropped() {
    auto [tx, rx] = base::make_reply<base::Result<T>>();
    return StoreFuture<T>(std::move(rx), "user store: ");
  }

  std::mutex mu_;
  Failures fail_;
  std::map<std::string, principals::UserDbRecord> users_;
  std::map<std::string, principals::SessionRecord> sessions_;
  std::vector<LoginAddressRecord> login_addresses_;
};

struct Fixture {
  std::shared_ptr<FakeUserStore> users = std::make_shared<FakeUserStore>();
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  std::shared_ptr<ApiServerHandle> server;
  std::string base;
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  explicit Fixture(bool open_signup = false, bool with_principals = true) {
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    if (with_principals) {
      api->principals =
          PrincipalsPart{principals::PrincipalRegistry("test-swarm"), users, open_signup, std::nullopt, nullptr};
    }
    ApiServerOptions options;
    options.log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), api, nullptr, std::nullopt, options);
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  e2e::HttpResponse post(const std::string& path, const std::string& body,
                         const std::map<std::string, std::string>& headers = {}) {
    return http_request("POST", base + path, body, headers);
  }
  e2e::HttpResponse whoami(const std::string& token) {
    return http_request("GET", base + "/auth/whoami", {}, bearer(token));
  }
  // The token of a successful sign-up.
  std::string sign_up(const std::string& email, const std::string& password) {
    auto r = post("/auth/signup", creds(email, password));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).at("token").get<std::string>() : std::string();
  }
  std::optional<principals::Role> role_of(const std::string& token) {
    auto who = api->principals->registry.validate_with_role(token, principals::runtime_now_ms());
    return who ? std::optional<principals::Role>(who->second) : std::nullopt;
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(log_mu);
    return std::any_of(log_lines.begin(), log_lines.end(), [&](const std::string& l) { return l == text; });
  }
};

void expect_error(const e2e::HttpResponse& r, long status, const std::string& text) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.body, (json{{"error", text}}.dump())) << "status " << r.status;
}

void expect_incident(const e2e::HttpResponse& r, long status, const std::string& code, const std::string& text) {
  EXPECT_EQ(r.status, status) << r.body;
  auto body = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << r.body;
  EXPECT_EQ(body.value("error", ""), text);
  EXPECT_EQ(body.value("code", ""), code);
  EXPECT_TRUE(std::regex_match(body.value("incident", ""), std::regex("inc_[0-9a-f]{16}"))) << r.body;
}

TEST(AccountRoutes, FirstSignUpIssuesAThirtyDayOwnerSessionAndStoresAnArgonHash) {
  Fixture f;
  const uint64_t before = principals::runtime_now_ms();
  auto r = f.post("/auth/signup", creds("ada@example.org", "correct horse"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.body.starts_with(R"({"expires_ms":)")) << r.body;  // members in name order
  auto body = json::parse(r.body);
  const std::string token = body.at("token");
  EXPECT_TRUE(std::regex_match(token, std::regex("sess_[0-9a-f]{64}")));
  EXPECT_EQ(body.at("kind"), "user");
  const std::string principal_id = body.at("principal_id");
  EXPECT_TRUE(std::regex_match(principal_id, std::regex("user-[0-9a-f]{32}")));
  const uint64_t expires = body.at("expires_ms");
  EXPECT_GE(expires, before + kThirtyDaysMs);
  EXPECT_LE(expires, principals::runtime_now_ms() + kThirtyDaysMs);

  auto account = f.users->user("ada@example.org");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->principal_id, principal_id);
  EXPECT_TRUE(account->pw_hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << account->pw_hash;
  EXPECT_TRUE(principals::verify_password("correct horse", account->pw_hash));

  auto stored = f.users->stored_session(token);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->principal_id, principal_id);
  EXPECT_EQ(stored->expires_ms, expires);
  EXPECT_EQ(stored->role, principals::Role::kOwner);
  EXPECT_EQ(f.role_of(token), principals::Role::kOwner);

  auto who = f.whoami(token);
  EXPECT_EQ(who.status, 200);
  EXPECT_EQ(who.body, (json{{"kind", "user"}, {"principal_id", principal_id}}.dump()));
}

TEST(AccountRoutes, LaterSignUpsNeedOpenSignUpAndMakeMembers) {
  Fixture closed;
  closed.sign_up("first@x.org", "password-1");
  expect_error(closed.post("/auth/signup", creds("second@x.org", "password-2")), 403,
               "signup disabled (VUMO_AUTH_OPEN_SIGNUP=1 to open)");
  // Not even the admin key opens a closed engine.
  expect_error(closed.post("/auth/signup", creds("second@x.org", "password-2"), bearer(kAdminKey)), 403,
               "signup disabled (VUMO_AUTH_OPEN_SIGNUP=1 to open)");

  Fixture open(true);
  EXPECT_EQ(open.role_of(open.sign_up("first@x.org", "password-1")), principals::Role::kOwner);
  const std::string second = open.sign_up("second@x.org", "password-2");
  EXPECT_EQ(open.role_of(second), principals::Role::kMember);
  EXPECT_EQ(open.users->stored_session(second)->role, principals::Role::kMember);
  expect_error(open.post("/auth/signup", creds("second@x.org", "another-password")), 409, "email already registered");
}

TEST(AccountRoutes, SignUpVerdicts) {
  const struct {
    uint64_t accounts;
    bool open;
    bool trusted;
    SignupVerdict verdict;
  } cases[] = {
      {0, false, true, SignupVerdict::kOwner},  // the first account, from this machine or the admin key
      {0, true, true, SignupVerdict::kOwner},
      {0, false, false, SignupVerdict::kRefuse},  // a stranger never makes the owner
      {0, true, false, SignupVerdict::kRefuse},
      {1, false, true, SignupVerdict::kRefuse},
      {1, false, false, SignupVerdict::kRefuse},
      {1, true, false, SignupVerdict::kMember},
      {5, true, true, SignupVerdict::kMember},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signup_verdict(c.accounts, c.open, c.trusted), c.verdict)
        << c.accounts << " accounts, open " << c.open << ", trusted " << c.trusted;
  }
  const struct {
    const char* address;
    bool local;
  } peers[] = {
      {"127.0.0.1", true},        {"127.8.9.10", true},   {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},    {"192.168.1.5", false},
      {"::ffff:10.0.0.1", false}, {"2001:db8::1", false}, {"0.0.0.0", false},
  };
  for (const auto& p : peers) {
    EXPECT_EQ(is_this_machine(boost::asio::ip::make_address(p.address)), p.local) << p.address;
  }
}

// Behind a proxy on its own machine every caller of a hosted engine is
// local, so only the admin key makes its first account there.
TEST(AccountRoutes, TheFirstAccountOfAHostedEngineNeedsTheAdminKey) {
  const struct {
    const char* name;
    std::optional<std::string> owner_org;
    bool sso;
    bool require_auth;
  } engines[] = {
      {"owner organisation", "org_1", false, false},
      {"single sign-on", std::nullopt, true, false},
      {"required authentication", std::nullopt, false, true},
  };
  for (const auto& e : engines) {
    SCOPED_TRACE(e.name);
    Fixture f;
    f.api->principals->owner_org = e.owner_org;
    if (e.sso) f.api->principals->sso = std::make_shared<principals::SsoVerifier>();
    f.api->principals->require_auth = e.require_auth;
    EXPECT_TRUE(is_hosted_engine(*f.api->principals));
    expect_error(f.post("/auth/signup", creds("ada@x.org", "password-1")), 403,
                 "the first account of a hosted engine needs the admin key");
    expect_error(f.post("/auth/signup", creds("ada@x.org", "password-1"), bearer("not-the-key")), 403,
                 "the first account of a hosted engine needs the admin key");
    EXPECT_FALSE(f.users->user("ada@x.org"));
    auto r = f.post("/auth/signup", creds("ada@x.org", "password-1"), bearer(kAdminKey));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(f.role_of(json::parse(r.body).at("token")), principals::Role::kOwner);
    // Later accounts follow the open sign-up rule as on any engine.
    expect_error(f.post("/auth/signup", creds("bob@x.org", "password-2"), bearer(kAdminKey)), 403,
                 "signup disabled (VUMO_AUTH_OPEN_SIGNUP=1 to open)");
  }
  Fixture local;
  EXPECT_FALSE(is_hosted_engine(*local.api->principals));
}

TEST(AccountRoutes, SignUpRefusesBadBodiesAddressesAndPasswordLengths) {
  Fixture f(true);
  const struct {
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"email":"x@y"})", "bad request body: missing field `password` at line 1 column 15"},
      {"", "bad request body: EOF while parsing a value at line 1 column 0"},
      {R"({"email":"a@b.org","password":7})",
       "bad request body: invalid type: integer `7`, expected a string at line 1 column 31"},
      {creds("no-at-sign", "password-ok"), "invalid email"},
      {creds("@leading.org", "password-ok"), "invalid email"},
      {creds(" space@x.org", "password-ok"), "invalid email"},
      {creds("a@", "password-ok"), "invalid email"},
      {creds("seven@x.org", "1234567"), "password must be 8-256 characters"},
      {creds("eight@x.org", "12345678"), ""},
      {creds("wide7@x.org", "ééééééé"), "password must be 8-256 characters"},  // 14 bytes, 7 characters
      {creds("wide8@x.org", "éééééééé"), ""},
      {creds("long256@x.org", std::string(256, 'p')), ""},
      {creds("long257@x.org", std::string(257, 'p')), "password must be 8-256 characters"},
      {creds("a@b", "password-ok"), ""},
  };
  for (const auto& c : cases) {
    auto r = f.post("/auth/signup", c.body);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << c.body << ": " << r.body;
    } else {
      expect_error(r, 400, c.error);
    }
  }
}

TEST(AccountRoutes, LoginIssuesASessionOnlyForTheExactAddressAndPassword) {
  Fixture f;
  f.sign_up("Ada@Example.org", "correct horse");
  f.users->add_user(principals::UserDbRecord{"01HSELFOWNER", "self@local", "", 1});  // the password-less self-owner

  auto ok = f.post("/auth/login", creds("Ada@Example.org", "correct horse"));
  ASSERT_EQ(ok.status, 200) << ok.body;
  const std::string token = json::parse(ok.body).at("token");
  EXPECT_EQ(f.role_of(token), principals::Role::kOwner);
  EXPECT_TRUE(f.users->stored_session(token));
  EXPECT_EQ(json::parse(f.whoami(token).body).at("principal_id"), f.users->user("Ada@Example.org")->principal_id);

  const std::string refused[][2] = {
      {"Ada@Example.org", "wrong horse"},
      {"nobody@example.org", "correct horse"},
      {"ada@example.org", "correct horse"},   // no case folding
      {" Ada@Example.org", "correct horse"},  // no trimming
      {"self@local", ""},
      {"self@local", "anything at all"},
  };
  for (const auto& c : refused) {
    expect_error(f.post("/auth/login", creds(c[0], c[1])), 401, "invalid credentials");
  }
  // Login applies no address or length rule: it only finds nothing.
  expect_error(f.post("/auth/login", creds("x", "y")), 401, "invalid credentials");
  expect_error(f.post("/auth/login", R"({"password":"p"})"), 400,
               "bad request body: missing field `email` at line 1 column 16");
}

TEST(AccountRoutes, SignUpStoresTheRoleAndLoginIssuesTheStoredOne) {
  Fixture f(true);
  f.sign_up("first@x.org", "password-1");
  f.sign_up("second@x.org", "password-2");
  EXPECT_EQ(f.users->user("first@x.org")->role, principals::Role::kOwner);
  EXPECT_EQ(f.users->user("second@x.org")->role, principals::Role::kMember);

  // Accounts written before roles were stored, and seeded ones, have none.
  auto phc = principals::hash_password("password-3");
  ASSERT_TRUE(phc) << phc.error();
  f.users->add_user(principals::UserDbRecord{"user-old", "old@x.org", *phc, 1, std::nullopt});
  f.users->add_user(principals::UserDbRecord{"user-adm", "admin@x.org", *phc, 1, principals::Role::kAdmin});
  f.users->add_user(principals::UserDbRecord{"user-gst", "guest@x.org", *phc, 1, principals::Role::kGuest});

  const struct {
    const char* email;
    const char* password;
    principals::Role role;
  } cases[] = {
      {"first@x.org", "password-1", principals::Role::kOwner},
      {"second@x.org", "password-2", principals::Role::kMember},
      {"old@x.org", "password-3", principals::Role::kOwner},
      {"admin@x.org", "password-3", principals::Role::kAdmin},
      {"guest@x.org", "password-3", principals::Role::kGuest},
  };
  for (const auto& c : cases) {
    auto r = f.post("/auth/login", creds(c.email, c.password));
    ASSERT_EQ(r.status, 200) << c.email << ": " << r.body;
    const std::string token = json::parse(r.body).at("token");
    EXPECT_EQ(f.role_of(token), c.role) << c.email;
    ASSERT_TRUE(f.users->stored_session(token)) << c.email;
    EXPECT_EQ(f.users->stored_session(token)->role, c.role) << c.email;
  }
}

TEST(AccountRoutes, LogoutEndsTheSessionInMemoryAndInTheStore) {
  Fixture f;
  const std::string token = f.sign_up("ada@example.org", "correct horse");
  const std::string other =
      json::parse(f.post("/auth/login", creds("ada@example.org", "correct horse")).body).at("token");
  auto out = f.post("/auth/logout", "", bearer(token));
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true})");
  EXPECT_FALSE(f.users->stored_session(token));
  expect_error(f.whoami(token), 401, "no session");
  expect_error(f.post("/auth/logout", "", bearer(token)), 401, "no session");
  EXPECT_EQ(f.whoami(other).status, 200);  // only the bearer's own session ended

  // Any principal kind logs out its own session.
  auto agent = f.api->principals->registry.issue_session({principals::PrincipalKind::kAgent, "agent-1"}, std::nullopt,
                                                         60'000, principals::runtime_now_ms());
  EXPECT_EQ(f.whoami(agent.first).body, R"({"kind":"agent","principal_id":"agent-1"})");
  EXPECT_EQ(f.post("/auth/logout", "", bearer(agent.first)).status, 200);
  expect_error(f.whoami(agent.first), 401, "no session");
}

TEST(AccountRoutes, WhoamiAndLogoutNeedALiveSessionBearer) {
  Fixture f;
  const std::string cap = f.api->caps.mint_cap_token("agent-1", 0);
  const std::map<std::string, std::string> headers[] = {
      {},
      bearer(cap),
      bearer(kAdminKey),
      bearer("sess_" + std::string(64, '0')),
      {{"Authorization", "bearer sess_abc"}},
      bearer("mint_sess_" + std::string(64, '1')),
  };
  for (const auto& h : headers) {
    expect_error(http_request("GET", f.base + "/auth/whoami", {}, h), 401, "no session");
    expect_error(f.post("/auth/logout", "", h), 401, "no session");
  }
  auto expired = f.api->principals->registry.issue_session({principals::PrincipalKind::kUser, "user-x"},
                                                           principals::Role::kOwner, 0, principals::runtime_now_ms());
  expect_error(f.whoami(expired.first), 401, "no session");
}

TEST(AccountRoutes, AFailedSessionWriteStillAnswersWithAWorkingToken) {
  Fixture f(true);
  f.users->fail({.persist_session = true});
  auto up = f.post("/auth/signup", creds("ada@example.org", "correct horse"));
  ASSERT_EQ(up.status, 200) << up.body;
  auto in = f.post("/auth/login", creds("ada@example.org", "correct horse"));
  ASSERT_EQ(in.status, 200) << in.body;
  for (const auto* r : {&up, &in}) {
    const std::string token = json::parse(r->body).at("token");
    EXPECT_EQ(f.whoami(token).status, 200);
    EXPECT_FALSE(f.users->stored_session(token));
  }
  EXPECT_TRUE(f.logged("[VUMO] auth: session persist FAILED (in-memory only until restart): disk full"));
}

TEST(AccountRoutes, StoreFailuresAnswerIncidents) {
  Fixture f;
  const std::string token = f.sign_up("ada@example.org", "correct horse");

  f.users->fail({.delete_session = true});
  expect_incident(f.post("/auth/logout", "", bearer(token)), 503, "runtime.persist.failed",
                  "the session could not be removed");
  EXPECT_EQ(f.whoami(token).status, 200);  // kept as it was, so the retry can succeed
  EXPECT_TRUE(f.users->stored_session(token));
  f.users->fail({});
  EXPECT_EQ(f.post("/auth/logout", "", bearer(token)).status, 200);

  f.users->fail({.count = true});
  expect_incident(f.post("/auth/signup", creds("b@x.org", "password-ok")), 503, "runtime.webhook.error",
                  "the account store is unavailable");
  f.users->fail({.find = true});
  expect_incident(f.post("/auth/login", creds("ada@example.org", "correct horse")), 503, "runtime.webhook.error",
                  "the account store is unavailable");

  Fixture open(true);
  open.users->fail({.register_user = true});
  expect_incident(open.post("/auth/signup", creds("b@x.org", "password-ok")), 503, "runtime.persist.failed",
                  "the account could not be created");
  EXPECT_FALSE(open.users->user("b@x.org"));
}

TEST(AccountRoutes, GatesAndBodyLimit) {
  Fixture no_principals(false, false);
  const struct {
    const char* method;
    const char* path;
  } routes[] = {{"POST", "/auth/signup"}, {"POST", "/auth/login"}, {"POST", "/auth/logout"}, {"GET", "/auth/whoami"}};
  for (const auto& r : routes) {
    expect_error(http_request(r.method, no_principals.base + r.path, creds("a@b.org", "password-ok")), 503,
                 "auth unavailable (no durable store)");
  }

  // An engine without an admin key has no ApiContext at all.
  auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string base = "http://" + (*started)->local_address();
  for (const auto& r : routes) {
    expect_error(http_request(r.method, base + r.path, creds("a@b.org", "password-ok")), 404, "auth API not enabled");
  }

  Fixture f;
  const std::string big = creds("a@b.org", std::string(kAuthBodyLimitBytes, 'p'));
  for (const char* path : {"/auth/signup", "/auth/login"}) {
    expect_error(f.post(path, big), 413,
                 fmt::format("request body too large ({} bytes, max {})", big.size(), kAuthBodyLimitBytes));
  }
  EXPECT_FALSE(f.users->user("a@b.org"));
}

// ---- the hashing pool ------------------------------------------------------------------

// Holds the pool's threads until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void pass() {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_entered(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Fills a pool with `jobs` jobs that wait at a gate until released.
struct PoolHolder {
  Gate gate;
  std::thread thread;
  PoolHolder(HashPool& pool, size_t jobs) {
    thread = std::thread([this, &pool, jobs] {
      boost::asio::io_context ioc;
      std::vector<std::future<void>> held;
      for (size_t i = 0; i < jobs; ++i) {
        held.push_back(boost::asio::co_spawn(
            ioc,
            [&]() -> boost::asio::awaitable<void> {
              co_await pool.run([this] {
                gate.pass();
                return 0;
              });
            },
            boost::asio::use_future));
      }
      ioc.run();
      for (auto& h : held) h.get();
    });
    gate.wait_entered(1);
    for (int i = 0; i < 10'000 && pool.jobs() < jobs; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void release() {
    gate.release();
    if (thread.joinable()) thread.join();
  }
  ~PoolHolder() { release(); }
};

TEST(HashPool, RefusesWorkBeyondItsCapAndFreesTheSlotWhenAJobEnds) {
  auto pool = std::make_shared<HashPool>(HashPool::Options{.threads = 1, .max_jobs = 2});
  boost::asio::io_context ioc;
  Gate gate;
  auto run_one = [&](int value) {
    return boost::asio::co_spawn(
        ioc,
        [&, value]() -> boost::asio::awaitable<std::optional<int>> {
          auto got = co_await pool->run([&gate, value] {
            gate.pass();
            return value;
          });
          if (!got || got->status != base::ReplyStatus::kValue) co_return std::nullopt;
          co_return *got->value;
        },
        boost::asio::use_future);
  };
  auto first = run_one(1);
  auto second = run_one(2);
  auto third = run_one(3);
  ioc.poll();
  gate.wait_entered(1);
  EXPECT_EQ(pool->jobs(), 2u);
  ioc.poll();
  ASSERT_EQ(third.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(third.get(), std::nullopt);  // refused at once, never queued

  gate.release();
  while (first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready ||
         second.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    ioc.run_one_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(pool->jobs(), 0u);
}

// The kept slots are the known lane's alone, the next ones the first-try
// lane's, and jobs run lane by lane: a flood of strangers delays a known
// job, and one of a first try, by the jobs already running at most.
TEST(HashPool, KeptSlotsAreTheirLanesAndLanesRunInTurn) {
  auto pool = std::make_shared<HashPool>(
      HashPool::Options{.threads = 1, .max_jobs = 4, .kept_for_known = 1, .kept_for_first = 1});
  boost::asio::io_context ioc;
  Gate gate;
  std::mutex mu;
  std::vector<std::string> order;
  auto run_one = [&](std::string name, HashPool::Lane lane) {
    return boost::asio::co_spawn(
        ioc,
        [&, name, lane]() -> boost::asio::awaitable<bool> {
          // A named job: GCC 12 destroys a lambda temporary in a co_await operand twice.
          auto job = [&, name] {
            gate.pass();
            std::lock_guard lock(mu);
            order.push_back(name);
            return 0;
          };
          auto got = co_await pool->run(std::move(job), lane);
          co_return got.has_value();
        },
        boost::asio::use_future);
  };
  auto running = run_one("open 1", HashPool::Lane::kOpen);
  auto waiting = run_one("open 2", HashPool::Lane::kOpen);
  auto refused = run_one("open 3", HashPool::Lane::kOpen);
  ioc.poll();
  gate.wait_entered(1);  // "open 1" holds the one thread
  auto first_try = run_one("first", HashPool::Lane::kFirst);
  auto no_first = run_one("first 2", HashPool::Lane::kFirst);
  ioc.poll();
  auto known = run_one("known", HashPool::Lane::kKnown);
  auto no_room = run_one("known 2", HashPool::Lane::kKnown);
  ioc.poll();
  const struct {
    const char* name;
    std::future<bool>* refusal;
  } refusals[] = {
      {"the first-try and known slots are kept", &refused},
      {"the known slot is kept", &no_first},
      {"every slot is held", &no_room},
  };
  for (const auto& r : refusals) {
    ASSERT_EQ(r.refusal->wait_for(std::chrono::seconds(0)), std::future_status::ready) << r.name;
    EXPECT_FALSE(r.refusal->get()) << r.name;
  }

  gate.release();
  for (auto* f : {&running, &waiting, &first_try, &known}) {
    while (f->wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      ioc.run_one_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(f->get());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"open 1", "known", "first", "open 2"}));
  EXPECT_EQ(pool->jobs(), 0u);
}

TEST(HashPool, AFullPoolAnswersBusyOnSignUpAndLogin) {
  auto users = std::make_shared<FakeUserStore>();
  auto state = std::make_shared<ApiServerState>();
  auto api = std::make_shared<ApiContext>();
  api->api_key = kAdminKey;
  api->principals = PrincipalsPart{principals::PrincipalRegistry("test-swarm"), users, true, std::nullopt, nullptr};
  state->api = api;
  auto pool = std::make_shared<HashPool>(HashPool::Options{.threads = 1, .max_jobs = 1});
  PoolHolder holder(*pool, 1);

  auto routes = make_account_routes(state, pool);
  http::Router router;
  ASSERT_TRUE(router.add("POST", "/auth/signup", routes.signup, routes.body_options).ok());
  ASSERT_TRUE(router.add("POST", "/auth/login", routes.login, routes.body_options).ok());
  auto server = http::Server::start("127.0.0.1:0", std::move(router));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string base = "http://" + (*server)->local_address();
  for (const char* path : {"/auth/signup", "/auth/login"}) {
    expect_error(http_request("POST", base + path, creds("a@b.org", "password-ok")), 503,
                 "account service busy, retry shortly");
  }
  holder.release();
  EXPECT_EQ(http_request("POST", base + "/auth/signup", creds("a@b.org", "password-ok")).status, 200);
}

// ---- the login throttle ----------------------------------------------------------------

// The account routes over a throttle whose clock moves only when told, and
// the pool they hash on.
struct ThrottledRoutes {
  std::atomic<int64_t> now_ms{0};
  std::shared_ptr<FakeUserStore> users;
  std::shared_ptr<HashPool> pool;
  std::unique_ptr<http::Server> server;
  std::string base;

  explicit ThrottledRoutes(std::optional<std::string> owner_org = std::nullopt, std::string_view trusted_proxies = "",
                           HashPool::Options pool_options = {.threads = 1, .max_jobs = 2},
                           std::shared_ptr<FakeUserStore> store = std::make_shared<FakeUserStore>())
      : users(std::move(store)), pool(std::make_shared<HashPool>(pool_options)) {
    auto state = std::make_shared<ApiServerState>();
    auto api = std::make_shared<ApiContext>();
    api->api_key = kAdminKey;
    api->principals =
        PrincipalsPart{principals::PrincipalRegistry("test-swarm"), users, false, std::move(owner_org), nullptr};
    if (!trusted_proxies.empty()) {
      api->principals->trusted_proxies = std::make_shared<const TrustedProxies>(TrustedProxies::parse(trusted_proxies));
    }
    state->api = api;
    LoginThrottle::Options options;
    options.now = [this] { return LoginThrottle::Clock::time_point(std::chrono::milliseconds(now_ms.load())); };
    auto routes = make_account_routes(state, pool, std::make_shared<LoginThrottle>(options));
    http::Router router;
    EXPECT_TRUE(router.add("POST", "/auth/signup", routes.signup, routes.body_options).ok());
    EXPECT_TRUE(router.add("POST", "/auth/login", routes.login, routes.body_options).ok());
    auto started = http::Server::start("127.0.0.1:0", std::move(router));
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    base = "http://" + server->local_address();
  }
  e2e::HttpResponse login(const std::string& from, const std::string& password, const std::string& forwarded = {},
                          std::string_view email = "ada@x.org") {
    std::map<std::string, std::string> headers;
    if (!forwarded.empty()) headers["X-Forwarded-For"] = forwarded;
    return http_request_from(from, "POST", base + "/auth/login", creds(email, password), headers);
  }
};

// A first try on an account that exists hashes in a share of its own: the
// rest of the pool held (as by a spray over names nobody holds) answers a
// stranger's name busy, never the account's owner.
TEST(AccountRoutes, AFirstTryOnAnAccountThatExistsKeepsALaneInAFullPool) {
  ThrottledRoutes t(std::nullopt, "", {.threads = 1, .max_jobs = 3, .kept_for_first = 1});
  ASSERT_EQ(http_request("POST", t.base + "/auth/signup", creds("ada@x.org", "correct horse")).status, 200);
  PoolHolder holder(*t.pool, 2);
  expect_error(t.login("127.0.0.3", "wrong horse", {}, "nobody@x.org"), 503, "account service busy, retry shortly");
  auto owner = std::async(std::launch::async, [&] { return t.login("127.0.0.2", "correct horse"); });
  EXPECT_EQ(owner.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);  // queued, not refused
  holder.release();
  EXPECT_EQ(owner.get().status, 200);
}

// Where the account signed in is stored; routes made later over the same
// store (an engine after a restart) know that address while the account is
// held and the lending is spent.
TEST(AccountRoutes, TheAddressesAnAccountSignedInFromOutliveTheRoutes) {
  auto store = std::make_shared<FakeUserStore>();
  {
    ThrottledRoutes first(std::nullopt, "", {.threads = 1, .max_jobs = 2}, store);
    ASSERT_EQ(http_request("POST", first.base + "/auth/signup", creds("ada@x.org", "correct horse")).status, 200);
    EXPECT_EQ(first.login("127.0.0.2", "correct horse").status, 200);
    EXPECT_EQ(first.login("127.0.0.2", "correct horse").status, 200);
  }
  auto rows = store->login_addresses(0).get();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);  // one row per account and address
  EXPECT_EQ(rows->front().account, principals::sha256_hex("ada@x.org"));
  EXPECT_EQ(rows->front().address, "127.0.0.2");
  EXPECT_GT(rows->front().signed_in_ms, 0);

  ThrottledRoutes again(std::nullopt, "", {.threads = 1, .max_jobs = 2}, store);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(again.login("127.0.1." + std::to_string(i + 1), "wrong horse").status, 401);
  EXPECT_EQ(again.login("127.0.2.1", "wrong horse").status, 401);  // the lending's first try
  EXPECT_EQ(again.login("127.0.2.2", "correct horse").status, 429);
  EXPECT_EQ(again.login("127.0.0.2", "correct horse").status, 200);
}

TEST(AccountRoutes, RepeatedWrongPasswordsAreRefusedBeforeHashingAtThatAddressOnly) {
  ThrottledRoutes t;
  ASSERT_EQ(http_request("POST", t.base + "/auth/signup", creds("ada@x.org", "correct horse")).status, 200);
  for (int i = 0; i < 6; ++i) expect_error(t.login("127.0.0.1", "wrong horse"), 401, "invalid credentials");
  for (const char* password : {"wrong horse", "correct horse"}) {
    auto refused = t.login("127.0.0.1", password);
    expect_error(refused, 429, "too many failed logins, retry later");
    EXPECT_EQ(refused.headers["retry-after"], "1");
  }

  // Refused without a job: with the pool held full the answer is still 429,
  // never "busy", while another address meets the full pool.
  {
    PoolHolder holder(*t.pool, 2);
    EXPECT_EQ(t.login("127.0.0.1", "wrong horse").status, 429);
    expect_error(t.login("127.0.0.2", "correct horse"), 503, "account service busy, retry shortly");
  }

  EXPECT_EQ(t.login("127.0.0.2", "correct horse").status, 200);
  EXPECT_EQ(t.login("127.0.0.1", "correct horse").status, 429);
  t.now_ms += 1000;
  auto back = t.login("127.0.0.1", "correct horse");
  EXPECT_EQ(back.status, 200) << back.body;
  // The success ended the back-off: the whole allowance is there again.
  for (int i = 0; i < 6; ++i) expect_error(t.login("127.0.0.1", "wrong horse"), 401, "invalid credentials");
  EXPECT_EQ(t.login("127.0.0.1", "wrong horse").status, 429);
}

// Behind a proxy every peer is the proxy: the address it appended names the
// caller, but only from a proxy the engine was told to trust. Without one, a
// header rotating on every request is the peer's, hosted engine or not.
TEST(AccountRoutes, OnlyATrustedProxysForwardedAddressIsCounted) {
  ThrottledRoutes behind("org_1", "127.0.0.1");
  ASSERT_EQ(
      http_request("POST", behind.base + "/auth/signup", creds("ada@x.org", "correct horse"), bearer(kAdminKey)).status,
      200);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(behind.login("127.0.0.1", "wrong horse", "10.0.0.1").status, 401);
  EXPECT_EQ(behind.login("127.0.0.1", "correct horse", "10.0.0.1").status, 429);
  // What the caller wrote before the proxy's entry changes nothing.
  EXPECT_EQ(behind.login("127.0.0.1", "correct horse", "10.0.0.9, 10.0.0.1").status, 429);
  EXPECT_EQ(behind.login("127.0.0.1", "correct horse", "10.0.0.2").status, 200);
  EXPECT_EQ(behind.login("127.0.0.1", "correct horse", "not an address").status, 200);  // the peer itself
  // A peer that is not the trusted proxy speaks for itself.
  EXPECT_EQ(behind.login("127.0.0.2", "correct horse", "10.0.0.1").status, 200);

  for (const auto& org : {std::optional<std::string>("org_1"), std::optional<std::string>()}) {
    SCOPED_TRACE(org.value_or("local"));
    ThrottledRoutes direct(org);
    ASSERT_EQ(http_request("POST", direct.base + "/auth/signup", creds("ada@x.org", "correct horse"), bearer(kAdminKey))
                  .status,
              200);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(direct.login("127.0.0.1", "wrong horse", "10.0.0." + std::to_string(i + 1)).status, 401);
    }
    EXPECT_EQ(direct.login("127.0.0.1", "correct horse", "10.0.0.99").status, 429);
    EXPECT_EQ(direct.login("127.0.0.2", "correct horse").status, 200);
  }
}

}  // namespace
}  // namespace vumo::runtime::api
