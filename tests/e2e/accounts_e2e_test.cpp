// Accounts and agent credentials on a real engine: sign-up, login, logout and
// whoami as curl would drive them; capability tokens minted for a board agent
// and refused to everyone but the admin key; and an agent process written
// with nothing but python3's standard library talking JSON-RPC and listening
// on its event stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/core/grid_snapshot.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int64_t kThirtyDaysMs = 2'592'000'000;
constexpr int64_t kClockSkewMs = 5'000;
constexpr const char* kAgentId = "agent-scout";
constexpr const char* kAgentName = "Scout";

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
std::map<std::string, std::string> admin() { return bearer(std::string(kE2eApiKey)); }

// One engine over `data`; a second one over the same folder is a restart.
struct Engine {
  TempDir logs;
  std::unique_ptr<Child> child;
  std::string base;

  Engine(const TempDir& data, const std::map<std::string, std::string>& extra) {
    auto env = isolated_engine_env(data);
    env["VUMO_AUTH_OPEN_SIGNUP"] = "";
    env["JAXO_SSO"] = "";
    for (const auto& [k, v] : extra) env[k] = v;
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    const int port = api_port(*child);
    EXPECT_NE(port, 0) << child->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << child->stderr_text();
  }

  HttpResponse post(const std::string& path, const std::string& body,
                    const std::map<std::string, std::string>& headers = {}) const {
    return http_request("POST", base + path, body, headers);
  }
  HttpResponse get(const std::string& path, const std::map<std::string, std::string>& headers = {}) const {
    return http_request("GET", base + path, {}, headers);
  }
};

std::string creds(const std::string& email, const std::string& password) {
  return json{{"email", email}, {"password", password}}.dump();
}

// The new-session answer: its four members in byte order, a "sess_" token
// and a 30-day expiry counted from the request.
std::string expect_new_session(const HttpResponse& r, int64_t sent_ms, int64_t answered_ms) {
  EXPECT_EQ(r.status, 200) << r.body;
  const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (!body.is_object()) {
    ADD_FAILURE() << r.body;
    return {};
  }
  std::vector<std::string> members;
  for (const auto& item : body.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"expires_ms", "kind", "principal_id", "token"})) << r.body;
  EXPECT_EQ(body.value("kind", ""), "user");
  EXPECT_TRUE(body.value("principal_id", "").starts_with("user-")) << r.body;
  // The engine's clock and ours may disagree by a little: each process of
  // a sandbox can read its own copy of the wall clock.
  const int64_t expires = body.value("expires_ms", int64_t{0});
  EXPECT_GE(expires, sent_ms + kThirtyDaysMs - kClockSkewMs) << r.body;
  EXPECT_LE(expires, answered_ms + kThirtyDaysMs + kClockSkewMs) << r.body;
  const std::string token = body.value("token", "");
  EXPECT_TRUE(token.starts_with("sess_")) << r.body;
  return token;
}

// Signs up the engine's owner ("correct horse"); its login URL.
std::string owner_login_url(const Engine& engine) {
  EXPECT_EQ(engine.post("/auth/signup", creds("owner@example.test", "correct horse")).status, 200);
  return engine.base + "/auth/login";
}

void expect_error(const HttpResponse& r, long status, const std::string& text) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.body, json({{"error", text}}).dump());
}

TEST(AccountsE2e, SignupLoginWhoamiAndLogoutOverHttp) {
  TempDir data;
  Engine engine(data, {});
  // Bodies that are no credentials are refused with the reader's text,
  // before anything is counted or hashed.
  expect_error(engine.post("/auth/signup", R"({"email":"x@y"})"), 400,
               "bad request body: missing field `password` at line 1 column 15");
  expect_error(engine.post("/auth/login", R"({"email":"x@y"})"), 400,
               "bad request body: missing field `password` at line 1 column 15");

  // The first account, from this machine, needs no invitation.
  const int64_t sent = now_ms();
  auto first = engine.post("/auth/signup", creds("owner@example.test", "correct horse"));
  const std::string signup_token = expect_new_session(first, sent, now_ms());
  const std::string principal = json::parse(first.body).value("principal_id", "");
  expect_error(engine.post("/auth/signup", creds("second@example.test", "another secret")), 403,
               "signup disabled (VUMO_AUTH_OPEN_SIGNUP=1 to open)");

  // A wrong password and an address nobody has are told apart by nothing.
  const struct {
    const char* name;
    const char* email;
    const char* password;
  } refused[] = {
      {"wrong password", "owner@example.test", "incorrect horse"},
      {"unknown address", "nobody@example.test", "correct horse"},
      {"address in another case", "Owner@example.test", "correct horse"},
      {"the refused second account", "second@example.test", "another secret"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    expect_error(engine.post("/auth/login", creds(c.email, c.password)), 401, "invalid credentials");
  }

  const int64_t login_sent = now_ms();
  const std::string login_token = expect_new_session(
      engine.post("/auth/login", creds("owner@example.test", "correct horse")), login_sent, now_ms());
  EXPECT_NE(login_token, signup_token);
  const std::string me = json{{"kind", "user"}, {"principal_id", principal}}.dump();
  auto who = engine.get("/auth/whoami", bearer(login_token));
  EXPECT_EQ(who.status, 200) << who.body;
  EXPECT_EQ(who.body, me);

  auto out = engine.post("/auth/logout", "", bearer(login_token));
  EXPECT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.body, R"({"ok":true})");
  expect_error(engine.get("/auth/whoami", bearer(login_token)), 401, "no session");
  expect_error(engine.post("/auth/logout", "", bearer(login_token)), 401, "no session");
  expect_error(engine.get("/auth/whoami"), 401, "no session");
  expect_error(engine.get("/auth/whoami", admin()), 401, "no session");
  // Only the session that logged out ended.
  EXPECT_EQ(engine.get("/auth/whoami", bearer(signup_token)).body, me);
}

// Sessions live on in the store: a restart brings back every one but those
// that logged out, whose stored rows went first.
TEST(AccountsE2e, StoredSessionsOutliveARestartButALoggedOutOneDoesNot) {
  TempDir data;
  std::string signup_token, login_token, principal;
  {
    Engine engine(data, {});
    auto first = engine.post("/auth/signup", creds("owner@example.test", "correct horse"));
    signup_token = expect_new_session(first, 0, now_ms());
    principal = json::parse(first.body).value("principal_id", "");
    login_token =
        expect_new_session(engine.post("/auth/login", creds("owner@example.test", "correct horse")), 0, now_ms());
    EXPECT_EQ(engine.post("/auth/logout", "", bearer(login_token)).status, 200);
  }

  // The logged-out session must not come back; the other one still works.
  Engine again(data, {});
  expect_error(again.get("/auth/whoami", bearer(login_token)), 401, "no session");
  auto who = again.get("/auth/whoami", bearer(signup_token));
  EXPECT_EQ(who.status, 200) << who.body;
  EXPECT_EQ(who.body, json({{"kind", "user"}, {"principal_id", principal}}).dump());
  expect_error(again.post("/auth/signup", creds("late@example.test", "another secret")), 403,
               "signup disabled (VUMO_AUTH_OPEN_SIGNUP=1 to open)");
}

TEST(AccountsE2e, OpenSignupTakesFurtherAccountsOncePerAddress) {
  TempDir data;
  Engine engine(data, {{"VUMO_AUTH_OPEN_SIGNUP", "TRUE"}});
  const std::pair<const char*, long> signups[] = {
      {"first@example.test", 200}, {"second@example.test", 200}, {"second@example.test", 409}};
  for (const auto& [email, status] : signups) {
    auto r = engine.post("/auth/signup", creds(email, "eight ch"));
    EXPECT_EQ(r.status, status) << email << " " << r.body;
  }
  auto member = engine.post("/auth/login", creds("second@example.test", "eight ch"));
  const std::string token = expect_new_session(member, 0, now_ms());
  auto who = engine.get("/auth/whoami", bearer(token));
  EXPECT_EQ(who.status, 200) << who.body;
}

// A flood of wrong passwords from one address turns to 429 before any
// hashing; the owner signs in from another address meanwhile, and at the
// flooding address too once the back-off has passed.
TEST(AccountsE2e, WrongPasswordsInARowAreThrottledAtTheirAddressOnly) {
  TempDir data;
  Engine engine(data, {});
  const std::string url = owner_login_url(engine);
  auto login_from = [&](const std::string& from, const std::string& password) {
    return http_request_from(from, "POST", url, creds("owner@example.test", password));
  };

  std::vector<long> statuses;
  std::string retry_after;
  std::chrono::steady_clock::duration judged_time{}, refused_time{};
  for (int i = 0; i < 50; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    auto r = login_from("127.0.0.1", "wrong horse");
    (r.status == 429 ? refused_time : judged_time) += std::chrono::steady_clock::now() - sent;
    statuses.push_back(r.status);
    if (r.status == 429) {
      EXPECT_EQ(r.body, json({{"error", "too many failed logins, retry later"}}).dump());
      retry_after = r.headers["retry-after"];
      EXPECT_GE(std::atoi(retry_after.c_str()), 1) << retry_after;
    } else {
      EXPECT_EQ(r.status, 401) << r.body;
    }
  }
  EXPECT_EQ(std::vector<long>(statuses.begin(), statuses.begin() + 6), std::vector<long>(6, 401));
  const auto refused = std::count(statuses.begin(), statuses.end(), 429L);
  EXPECT_GE(refused, 40) << "429s among the 50";
  std::printf("[ figures ] 401: %ld answers, %.1f ms each; 429: %ld answers, %.1f ms each\n",
              static_cast<long>(statuses.size() - refused),
              std::chrono::duration<double, std::milli>(judged_time).count() / double(statuses.size() - refused),
              static_cast<long>(refused),
              std::chrono::duration<double, std::milli>(refused_time).count() / double(std::max<long>(refused, 1)));

  auto elsewhere = login_from("127.0.0.2", "correct horse");
  EXPECT_EQ(elsewhere.status, 200) << elsewhere.body;

  // Each refusal names the wait; the right password then signs in here too.
  HttpResponse back;
  for (int tries = 0; tries < 5; ++tries) {
    back = login_from("127.0.0.1", "correct horse");
    if (back.status != 429) break;
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(back.headers["retry-after"].c_str())) + 100ms);
  }
  EXPECT_EQ(back.status, 200) << back.body;
  // The success ended the back-off: a mistyped password is judged again.
  expect_error(login_from("127.0.0.1", "wrong horse"), 401, "invalid credentials");
}

// The answers one side of a flood got, counted by status, and how long its
// slowest one took.
struct Tally {
  std::mutex mu;
  std::map<long, int> answers;
  double slowest_ms = 0;
  void add(const HttpResponse& r, std::chrono::steady_clock::time_point sent) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    std::lock_guard lock(mu);
    ++answers[r.status];
    slowest_ms = std::max(slowest_ms, ms);
  }
  int operator[](long status) {
    std::lock_guard lock(mu);
    return answers[status];
  }
};

std::string fmt_seconds(const char* what, std::chrono::steady_clock::duration d) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.2f s", what, std::chrono::duration<double>(d).count());
  return text;
}

// The owner's client at `from`: asks every 0.25 s with the right password
// until it signs in or `most` passes. The seconds until it sent the ask
// that was let in (its password check comes on top), or -1; each answer's
// status goes into `answers`, the one that signed in with its time.
double owner_signs_in(const std::string& url, const std::string& from, std::chrono::milliseconds most,
                      std::vector<std::string>* answers) {
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0;; ++i) {
    std::this_thread::sleep_until(began + i * 250ms);
    const auto sent = std::chrono::steady_clock::now();
    if (sent - began > most) return -1;
    auto r = http_request_from(from, "POST", url, creds("owner@example.test", "correct horse"));
    if (r.status != 200) {
      answers->push_back(std::to_string(r.status));
      continue;
    }
    const auto answered = std::chrono::steady_clock::now();
    answers->push_back(fmt_seconds("200 in ", answered - sent));
    return std::chrono::duration<double>(sent - began).count();
  }
}

std::string statuses_text(const std::vector<std::string>& answers) {
  std::string out;
  for (const auto& s : answers) out += s + " ";
  return out;
}
std::string statuses_text(const std::vector<long>& answers) {
  std::string out;
  for (long s : answers) out += std::to_string(s) + " ";
  return out;
}

// Fifty addresses send a wrong password each a second for the owner's
// account; once each of them has asked, the owner signs in once a second
// for ten seconds, each time from an address never used on the account
// before, its client asking every 0.25 s: every one of the owner's logins
// is let in within a second, and the flood gets little more than the account's
// allowance of password checks.
TEST(AccountsE2e, TheOwnerSignsInFromAFreshAddressThroughALoginFloodSpreadOverFiftyAddresses) {
  TempDir data;
  Engine engine(data, {});
  const std::string url = owner_login_url(engine);
  constexpr int kRounds = 12;
  constexpr int kOwnerFrom = 2;  // the round of the owner's first login

  Tally flood;
  std::vector<std::thread> threads;
  const auto began = std::chrono::steady_clock::now();
  for (int a = 0; a < 50; ++a) {
    threads.emplace_back([&, a] {
      const std::string from = "127.0.1." + std::to_string(a + 1);
      for (int i = 0; i < kRounds; ++i) {
        std::this_thread::sleep_until(began + std::chrono::milliseconds(1000 * i + 20 * a));
        const auto sent = std::chrono::steady_clock::now();
        flood.add(http_request_from(from, "POST", url, creds("owner@example.test", "wrong horse " + std::to_string(i))),
                  sent);
      }
    });
  }
  int owner_in = 0;
  double slowest = 0;
  for (int i = kOwnerFrom; i < kRounds; ++i) {
    std::this_thread::sleep_until(began + std::chrono::milliseconds(1000 * i + 100));
    const std::string fresh = "127.0.0." + std::to_string(200 + i);
    std::vector<std::string> answers;
    const double took = owner_signs_in(url, fresh, 1s, &answers);
    EXPECT_GE(took, 0) << i << ": " << statuses_text(answers);
    if (took >= 0) ++owner_in;
    slowest = std::max(slowest, took);
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(owner_in, kRounds - kOwnerFrom);
  EXPECT_LT(slowest, 1.0);
  // No busy pool either: the flood is refused before it reaches it.
  EXPECT_EQ(flood[401] + flood[429], 50 * kRounds) << flood[503] << " answered busy";
  // The account's allowance, its first tries, and one more for each
  // back-off that ran out.
  EXPECT_LE(flood[401], 20);
  std::printf(
      "[ figures ] owner logins: %d of %d let in, the slowest after %.2f s; flood: %d checked (401), "
      "%d refused (429), %d busy (503)\n",
      owner_in, kRounds - kOwnerFrom, slowest, flood[401], flood[429], flood[503]);
}

// An attacker who uses every address once gets the account's allowance and
// its first tries, about one password check a second, however many
// addresses it holds.
TEST(AccountsE2e, AFloodFromAFreshAddressEachTimeGetsAboutOneCheckASecond) {
  TempDir data;
  Engine engine(data, {});
  const std::string url = owner_login_url(engine);
  constexpr int kAddresses = 500;
  constexpr int kThreads = 10;

  Tally flood;
  std::vector<std::thread> threads;
  const auto began = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kAddresses; i += kThreads) {
        // A hundred a second, for five seconds.
        std::this_thread::sleep_until(began + std::chrono::milliseconds(10 * i));
        const std::string from = "127.0." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250);
        const auto sent = std::chrono::steady_clock::now();
        flood.add(http_request_from(from, "POST", url, creds("owner@example.test", "wrong horse")), sent);
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  EXPECT_EQ(flood[401] + flood[429], kAddresses) << flood[503] << " answered busy";
  // Ten free failures and the one after them, three first tries at once,
  // then one a second.
  EXPECT_LE(flood[401], 11 + 3 + static_cast<int>(seconds) + 2) << seconds << " s";
  std::printf("[ figures ] %d addresses in %.1f s: %d checked (401), %d refused (429), %d busy (503)\n", kAddresses,
              seconds, flood[401], flood[429], flood[503]);
}

// ---- the owner during a flood's shapes ------------------------------------------------------

// Wrong-password logins for one account from `threads` threads, as fast as
// the engine answers, until stopped or `most` has passed. Each request goes
// from `address(n)` for the n-th request overall; `email(n)` names the
// account. The target may change while it runs (a restart's new port); the
// refusals each address got are counted from the last change.
class Flood {
 public:
  Flood(
      std::string target, int threads, std::function<std::string(int)> address,
      std::function<std::string(int)> email = [](int) { return std::string("owner@example.test"); },
      std::chrono::seconds most = 20s)
      : url_(std::move(target)) {
    const auto until = std::chrono::steady_clock::now() + most;
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, until, address, email] {
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          const int n = sent_++;
          const auto sent = std::chrono::steady_clock::now();
          const std::string from = address(n);
          auto r = http_request_from(from, "POST", url(), creds(email(n), "wrong horse " + std::to_string(n)));
          tally.add(r, sent);
          if (r.status == 429) {
            std::lock_guard lock(mu_);
            ++refused_[from];
          }
          if (r.status == 0) std::this_thread::sleep_for(10ms);  // the engine is restarting
        }
      });
    }
  }
  ~Flood() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  void retarget(std::string url) {
    std::lock_guard lock(mu_);
    url_ = std::move(url);
    refused_.clear();
  }
  // Whether `addresses` addresses have each been refused at least `times`
  // times since the last change of target.
  bool each_refused(size_t addresses, int times) {
    std::lock_guard lock(mu_);
    if (refused_.size() < addresses) return false;
    return std::all_of(refused_.begin(), refused_.end(), [&](const auto& r) { return r.second >= times; });
  }
  std::string url() {
    std::lock_guard lock(mu_);
    return url_;
  }
  int sent() const { return sent_; }

  Tally tally;

 private:
  std::mutex mu_;
  std::string url_;
  std::map<std::string, int> refused_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::vector<std::thread> threads_;
};

// Fifty addresses flood the owner's account as fast as they are answered;
// the owner, at an address the account has never seen, asks from the
// flood's first moment and is let in within a second. A restart in mid-flood
// remembers where the owner signed in (in at once there) and, once the flood
// keeps asking there as it did before, lends a new address a first try
// within a second as well.
//
// A restarted engine knows none of the flood's addresses: each may come back
// a moment after its first refusal, as the owner's own client does, and so
// take the first tries the account keeps for that. Whether they do depends
// on how fast the machine answers them (a loaded one spaces their returns
// into that moment), not on the engine; once each has been refused three
// times over they no longer can, and the lending has its last first try
// back within the second it takes to lend one.
TEST(AccountsE2e, TheOwnerSignsInWithinASecondOfAFloodsStartAndOfARestart) {
  TempDir data;
  auto engine = std::make_unique<Engine>(data, std::map<std::string, std::string>{});
  std::string url = owner_login_url(*engine);
  Flood flood(
      url, 12, [](int n) { return "127.0.1." + std::to_string(1 + n % 50); },
      [](int) { return std::string("owner@example.test"); }, 60s);

  std::vector<std::string> first;
  const double in_first = owner_signs_in(url, "127.0.0.201", 3s, &first);
  EXPECT_GE(in_first, 0) << statuses_text(first);
  EXPECT_LE(in_first, 1.0) << statuses_text(first);

  ASSERT_TRUE(wait_until([&] { return flood.tally[429] > 0; }, 20s)) << "the flood never held the account";
  engine.reset();
  engine = std::make_unique<Engine>(data, std::map<std::string, std::string>{});
  url = engine->base + "/auth/login";
  flood.retarget(url);
  std::vector<std::string> known, fresh;
  const double in_known = owner_signs_in(url, "127.0.0.201", 3s, &known);
  ASSERT_TRUE(wait_until([&] { return flood.each_refused(50, 3); }, 30s)) << flood.sent() << " sent";
  std::this_thread::sleep_for(1s);  // the account lends one first try a second, on the engine's own clock
  const double in_fresh = owner_signs_in(url, "127.0.0.202", 3s, &fresh);
  flood.stop();
  EXPECT_GE(in_known, 0) << statuses_text(known);
  EXPECT_LE(in_known, 1.0) << statuses_text(known);
  EXPECT_GE(in_fresh, 0) << statuses_text(fresh);
  EXPECT_LE(in_fresh, 1.0) << statuses_text(fresh);
  // The flood still gets no more than its allowances and first tries.
  EXPECT_EQ(flood.tally[503], 0);
  EXPECT_LE(flood.tally[401], 2 * (11 + 3) + 8) << flood.tally[429] << " refused";
  std::printf(
      "[ figures ] owner at a new address let in after %.2f s (%s); after the restart at its old address after %.2f s, "
      "at a new one after %.2f s (%s); flood: %d sent, %d checked (401), %d refused (429)\n",
      in_first, statuses_text(first).c_str(), in_known, in_fresh, statuses_text(fresh).c_str(), flood.sent(),
      flood.tally[401], flood.tally[429]);
}

// Every flooding request comes from an address never used before: the
// owner at a new address is let in within a second, and once the flood has
// ended, at another new address within five.
TEST(AccountsE2e, TheOwnerSignsInDuringAndAfterARotatingFlood) {
  TempDir data;
  Engine engine(data, {});
  const std::string url = owner_login_url(engine);
  auto rotating = [](int n) {
    return "127." + std::to_string(10 + n / 62500) + "." + std::to_string(n / 250 % 250) + "." +
           std::to_string(1 + n % 250);
  };
  std::vector<std::string> during, after;
  double in_during = -1;
  int sent = 0, checked = 0;
  {
    Flood flood(url, 12, rotating);
    // Every flooding thread has had an answer: the flood is on.
    ASSERT_TRUE(wait_until([&] { return flood.tally[401] + flood.tally[429] >= 12; }, 10s)) << flood.sent() << " sent";
    in_during = owner_signs_in(url, "127.0.0.201", 3s, &during);
    // The flood goes on a while longer (the time is the load tested).
    std::this_thread::sleep_for(2s);
    flood.stop();
    sent = flood.sent();
    checked = flood.tally[401];
  }
  const double in_after = owner_signs_in(url, "127.0.0.202", 6s, &after);
  EXPECT_GE(in_during, 0) << statuses_text(during);
  EXPECT_LE(in_during, 1.0) << statuses_text(during);
  EXPECT_GE(in_after, 0) << statuses_text(after);
  EXPECT_LE(in_after, 5.0) << statuses_text(after);
  std::printf(
      "[ figures ] rotating flood of %d addresses (%d checked): owner let in after %.2f s during it (%s), "
      "%.2f s after it (%s)\n",
      sent, checked, in_during, statuses_text(during).c_str(), in_after, statuses_text(after).c_str());
}

// A spray of wrong passwords over fresh account names fills the hashing
// pool; the owner's first try at a new address still gets a check of its
// own, never "account service busy".
TEST(AccountsE2e, ASprayOverFreshAccountNamesLeavesTheOwnersFirstTryALane) {
  TempDir data;
  Engine engine(data, {});
  const std::string url = owner_login_url(engine);
  auto rotating = [](int n) {
    return "127.0." + std::to_string(2 + n / 250 % 200) + "." + std::to_string(1 + n % 250);
  };
  auto fresh_name = [](int n) { return "spray" + std::to_string(n) + "@example.test"; };
  Flood spray(url, 48, rotating, fresh_name);
  // The spray has filled the hashing pool.
  ASSERT_TRUE(wait_until([&] { return spray.tally[503] > 0; }, 10s)) << spray.sent() << " sent";
  std::vector<long> answers;
  for (int i = 0; i < 8; ++i) {
    const std::string from = "127.0.0." + std::to_string(201 + i);
    auto r = http_request_from(from, "POST", url, creds("owner@example.test", "correct horse"));
    answers.push_back(r.status);
    std::this_thread::sleep_for(250ms);
  }
  spray.stop();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 200L), 8) << statuses_text(answers);
  // The spray did fill the pool: the test would prove nothing otherwise.
  EXPECT_GT(spray.tally[503], 0);
  std::printf("[ figures ] spray: %d sent, %d busy (503); owner's first tries: %s\n", spray.sent(), spray.tally[503],
              statuses_text(answers).c_str());
}

// Behind a proxy the engine is not told to trust, every client has the
// proxy's address. One client's wrong passwords over 25 names stop that
// address on accounts new to it, but the owner, who signed in through the
// proxy before, still gets in; a stranger's account there stays held.
TEST(AccountsE2e, OneClientsSprayBehindAnUntrustedProxyLeavesTheOwnerIn) {
  TempDir data;
  Engine engine(data, {{"VUMO_TRUSTED_PROXIES", ""}, {"VUMO_AUTH_OPEN_SIGNUP", "TRUE"}});
  const std::string url = owner_login_url(engine);
  const std::string proxy = "127.0.0.77";
  ASSERT_EQ(http_request_from(proxy, "POST", url, creds("owner@example.test", "correct horse")).status, 200);
  ASSERT_EQ(engine.post("/auth/signup", creds("friend@example.test", "battery staple")).status, 200);
  Tally spray;
  for (int i = 0; i < 25; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    spray.add(http_request_from(proxy, "POST", url, creds("name" + std::to_string(i) + "@example.test", "wrong horse")),
              sent);
  }
  EXPECT_GT(spray[429], 0) << spray[401] << " checked";
  const auto owner = http_request_from(proxy, "POST", url, creds("owner@example.test", "correct horse"));
  EXPECT_EQ(owner.status, 200) << owner.body;
  const auto stranger = http_request_from(proxy, "POST", url, creds("friend@example.test", "battery staple"));
  EXPECT_EQ(stranger.status, 429) << stranger.body;
  std::printf(
      "[ figures ] behind one address: spray %d checked (401), %d refused (429); owner %ld, "
      "an account new to the address %ld\n",
      spray[401], spray[429], owner.status, stranger.status);
}

// A hosted engine sits behind a proxy on its own machine, so a loopback
// caller there proves nothing: its first account needs the admin key.
TEST(AccountsE2e, TheFirstAccountOfAHostedEngineNeedsTheAdminKey) {
  TempDir data;
  Engine engine(data, {{"JAXO_OWNER_ORG", "org_e2e"}});
  expect_error(engine.post("/auth/signup", creds("owner@example.test", "correct horse")), 403,
               "the first account of a hosted engine needs the admin key");
  expect_error(engine.post("/auth/login", creds("owner@example.test", "correct horse")), 401, "invalid credentials");
  const int64_t sent = now_ms();
  auto first = engine.post("/auth/signup", creds("owner@example.test", "correct horse"), admin());
  const std::string token = expect_new_session(first, sent, now_ms());
  EXPECT_EQ(engine.get("/auth/whoami", bearer(token)).status, 200);
}

// ---- agent credentials ------------------------------------------------------------------------

// A board holding one agent node, written before the engine starts.
void write_board(const TempDir& data) {
  core::GridSnapshot board;
  core::AgentNode agent;
  agent.id = kAgentId;
  agent.name = kAgentName;
  agent.width = 2;
  agent.height = 2;
  board.agents.push_back(agent);
  auto saved = core::save_snapshot_file(data.path() / "snapshot.toml", board);
  ASSERT_TRUE(saved) << saved.error();
}

// The engine publishes its agents after its first frames.
bool wait_for_agent(const Engine& engine) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    auto listed = engine.get("/api/v1/agents", admin());
    if (listed.status == 200 && listed.body.find(kAgentId) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string mint(const Engine& engine) {
  auto r = engine.post("/api/v1/cap/token", json{{"agent", kAgentName}}.dump(), admin());
  EXPECT_EQ(r.status, 200) << r.body;
  const auto body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return {};
  EXPECT_EQ(body.value("agent_id", ""), kAgentId);
  EXPECT_EQ(body.value("name", ""), kAgentName);
  const std::string token = body.value("token", "");
  EXPECT_TRUE(token.starts_with("cap_")) << r.body;
  return token;
}

TEST(AccountsE2e, CapabilityTokensOnlyForTheAdminKey) {
  TempDir data;
  write_board(data);
  Engine engine(data, {});
  ASSERT_TRUE(wait_for_agent(engine)) << engine.child->stderr_text();
  const int64_t sent = now_ms();
  const std::string session =
      expect_new_session(engine.post("/auth/signup", creds("owner@example.test", "correct horse")), sent, now_ms());
  const std::string first = mint(engine);

  // The owner's own session and the agent's token are no admin key either.
  const std::string agent_body = json{{"agent", kAgentName}}.dump();
  const std::pair<const char*, std::map<std::string, std::string>> strangers[] = {
      {"no bearer", {}},
      {"another key", bearer("e2e-admin-key-0123456789abcdeX")},
      {"the owner's session", bearer(session)},
      {"the agent's capability token", bearer(first)},
      {"the key without its scheme", {{"Authorization", std::string(kE2eApiKey)}}},
  };
  for (const auto& [name, headers] : strangers) {
    SCOPED_TRACE(name);
    expect_error(engine.post("/api/v1/cap/token", agent_body, headers), 401, "unauthorized");
    // Not even whether the agent exists is told to a stranger.
    expect_error(engine.post("/api/v1/cap/token", R"({"agent":"ghost"})", headers), 401, "unauthorized");
  }
  expect_error(engine.post("/api/v1/cap/token", R"({"agent":"ghost"})", admin()), 404, "no agent node 'ghost'");

  // Only a mint reference is redeemed; the other credentials are no such.
  const std::pair<const char*, std::map<std::string, std::string>> not_mints[] = {
      {"no bearer", {}},
      {"a session", bearer(session)},
      {"a capability token", bearer(first)},
      {"the admin key", admin()},
      {"an unknown reference", bearer("mint_0123456789abcdef0123456789abcdef")},
  };
  for (const auto& [name, headers] : not_mints) {
    SCOPED_TRACE(name);
    expect_error(engine.post("/api/v1/cap/refresh", "", headers), 401, "unauthorized");
  }

  // A replaced token stops working everywhere at once.
  const json status_call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "agent.status"}, {"params", {{"state", "idle"}}}};
  auto json_bearer = [](const std::string& token) {
    return std::map<std::string, std::string>{{"Authorization", "Bearer " + token},
                                              {"Content-Type", "application/json"}};
  };
  auto before = engine.post("/cap/v1/rpc", status_call.dump(), json_bearer(first));
  EXPECT_EQ(before.status, 200) << before.body;
  const std::string second = mint(engine);
  EXPECT_NE(second, first);
  auto old_rpc = engine.post("/cap/v1/rpc", status_call.dump(), json_bearer(first));
  EXPECT_EQ(old_rpc.status, 401) << old_rpc.body;
  EXPECT_EQ(old_rpc.body, R"({"error":{"code":-32001,"message":"unauthorized token"},"id":1,"jsonrpc":"2.0"})");
  expect_error(engine.get("/api/v1/me", bearer(first)), 401, "unauthorized");
  expect_error(engine.get("/cap/v1/events", bearer(first)), 401, "unauthorized token");
  auto new_rpc = engine.post("/cap/v1/rpc", status_call.dump(), json_bearer(second));
  EXPECT_EQ(new_rpc.status, 200) << new_rpc.body;
  EXPECT_EQ(new_rpc.body, R"({"id":1,"jsonrpc":"2.0","result":{"ok":true}})");
}

// ---- an agent process in python ---------------------------------------------------------------

fs::path script(const char* name) { return fs::path(VUMO_E2E_SCRIPT_DIR) / name; }

std::map<std::string, json> rpc_steps(const std::string& out) {
  std::map<std::string, json> steps;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto step = json::parse(line, nullptr, false);
    if (step.is_object()) steps[step.value("step", "")] = step;
  }
  return steps;
}

TEST(AccountsE2e, APythonAgentTalksJsonRpcAndHearsItsPings) {
  TempDir data;
  write_board(data);
  Engine engine(data, {});
  ASSERT_TRUE(wait_for_agent(engine)) << engine.child->stderr_text();
  const std::string token = mint(engine);
  ASSERT_FALSE(token.empty());

  // The stream is opened first: its first ping comes 15 s after it opens,
  // while the calls below run.
  const int64_t before_stream = now_ms();
  TempDir listener_logs;
  Child listener("/usr/bin/python3", {script("cap_events_client.py").string(), engine.base, token, "17"}, {},
                 listener_logs.path());

  auto run = run_program("/usr/bin/python3", {script("cap_rpc_client.py").string(), engine.base, token}, {}, 60s);
  ASSERT_EQ(run.status, 0) << run.err;
  auto steps = rpc_steps(run.out);

  const struct {
    const char* step;
    long status;
    const char* body;
  } answers[] = {
      {"stream", 200, R"({"id":2,"jsonrpc":"2.0","result":{"accepted":1,"ok":true}})"},
      {"usage", 200, R"({"id":"u-3","jsonrpc":"2.0","result":{"ok":true}})"},
      {"unknown method", 200,
       R"({"error":{"code":-32601,"message":"unknown method 'agent.stop'"},"id":4,"jsonrpc":"2.0"})"},
      {"numeric state", 200, R"({"error":{"code":-32602,"message":"missing 'state'"},"id":5,"jsonrpc":"2.0"})"},
      // A notification is answered by nothing but its status.
      {"no id", 204, ""},
      {"not json", 200, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"no method", 200, R"({"error":{"code":-32600,"message":"Invalid Request"},"id":10,"jsonrpc":"2.0"})"},
      {"method not text", 200, R"({"error":{"code":-32600,"message":"Invalid Request"},"id":11,"jsonrpc":"2.0"})"},
      {"old version", 200, R"({"error":{"code":-32600,"message":"Invalid Request"},"id":12,"jsonrpc":"2.0"})"},
      {"batch", 200, R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {"no bearer", 401, R"({"error":{"code":-32001,"message":"missing bearer token"},"id":6,"jsonrpc":"2.0"})"},
      {"lower-case scheme", 401,
       R"({"error":{"code":-32001,"message":"missing bearer token"},"id":7,"jsonrpc":"2.0"})"},
      {"text/plain", 415, "Expected request with `Content-Type: application/json`"},
      // The bearer is judged before the body and its content type.
      {"no bearer, not json", 401,
       R"({"error":{"code":-32001,"message":"missing bearer token"},"id":null,"jsonrpc":"2.0"})"},
      {"bad bearer, not json", 401,
       R"({"error":{"code":-32001,"message":"unauthorized token"},"id":null,"jsonrpc":"2.0"})"},
      {"bad bearer", 401, R"({"error":{"code":-32001,"message":"unauthorized token"},"id":16,"jsonrpc":"2.0"})"},
      {"no bearer, text/plain", 401,
       R"({"error":{"code":-32001,"message":"missing bearer token"},"id":17,"jsonrpc":"2.0"})"},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.step);
    ASSERT_TRUE(steps.count(a.step)) << run.out;
    EXPECT_EQ(steps[a.step].value("status", 0L), a.status) << run.out;
    EXPECT_EQ(steps[a.step].value("body", ""), a.body);
    if (a.status == 200) {
      EXPECT_EQ(steps[a.step].value("content_type", ""), "application/json");
    }
  }
  ASSERT_TRUE(steps.count("hello")) << run.out;
  const auto hello = json::parse(steps["hello"].value("body", ""), nullptr, false);
  ASSERT_TRUE(hello.is_object()) << run.out;
  EXPECT_EQ(hello["result"].value("agent_id", ""), kAgentId) << hello;
  EXPECT_FALSE(hello["result"].value("session_id", "").empty()) << hello;

  // The usage report counts against the agent's budget at once.
  ASSERT_TRUE(steps.count("me")) << run.out;
  EXPECT_EQ(steps["me"].value("status", 0L), 200) << run.out;
  const auto me = json::parse(steps["me"].value("body", ""), nullptr, false);
  ASSERT_TRUE(me.is_object()) << run.out;
  EXPECT_EQ(me.value("id", ""), kAgentId);
  EXPECT_EQ(me.value("principal_kind", ""), "agent");
  EXPECT_EQ(me["budget"].value("spent_tokens", int64_t{-1}), 2'000'000) << me;

  ASSERT_EQ(listener.wait_exit(40s), 0) << listener.stdout_text() << listener.stderr_text();
  std::istringstream lines(listener.stdout_text());
  std::string head_line, ping_line;
  std::getline(lines, head_line);
  std::getline(lines, ping_line);
  EXPECT_EQ(json::parse(head_line, nullptr, false),
            (json{{"status", 200}, {"content_type", "text/event-stream"}, {"cache_control", "no-cache"}}));
  const auto ping = json::parse(ping_line, nullptr, false);
  ASSERT_TRUE(ping.is_object()) << ping_line;
  EXPECT_EQ(ping.value("event", ""), "ping");
  const std::string id = ping.value("id", "");
  EXPECT_TRUE(!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) << ping_line;
  const auto data_line = json::parse(ping.value("data", ""), nullptr, false);
  ASSERT_TRUE(data_line.is_object()) << ping_line;
  EXPECT_EQ(data_line.size(), 1u) << ping_line;
  ASSERT_TRUE(data_line["ts"].is_number_integer()) << ping_line;
  // Milliseconds of the engine's wall clock, read after the stream opened.
  const int64_t ts = data_line["ts"].get<int64_t>();
  EXPECT_GE(ts, before_stream - kClockSkewMs) << ping_line;
  EXPECT_LE(ts, now_ms() + kClockSkewMs) << ping_line;
}

}  // namespace
}  // namespace vumo::e2e
