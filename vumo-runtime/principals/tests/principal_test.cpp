#include "vumo/runtime/principals/principal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <regex>
#include <thread>

#include "vumo/base/encoding.hpp"

namespace vumo::runtime::principals {
namespace {

constexpr uint64_t kNow = 1'700'000'000'000;
constexpr uint64_t kHour = 3'600'000;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
using R = AuthRejectReason;

// A registry whose refusals and log lines the test can read.
struct Fixture {
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<AuthReject>> rejects = std::make_shared<std::vector<AuthReject>>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  PrincipalRegistry reg{"swarm-a", hooks()};

  PrincipalRegistryHooks hooks() {
    PrincipalRegistryHooks h;
    h.on_reject = [mu = mu, rejects = rejects](const AuthReject& r) {
      std::lock_guard lk(*mu);
      rejects->push_back(r);
    };
    h.log = base::Log([mu = mu, lines = lines](const base::LogRecord& r) {
      std::lock_guard lk(*mu);
      lines->push_back(std::string(base::log_level_name(r.level)) + " " + base::log_line(r));
    });
    return h;
  }
  // The reasons heard since the last call.
  std::vector<R> take_reasons() {
    std::lock_guard lk(*mu);
    std::vector<R> out;
    for (const auto& r : *rejects) out.push_back(r.reason);
    rejects->clear();
    return out;
  }
};

const Principal kAlice{PrincipalKind::kUser, "user-alice"};
const Principal kBot{PrincipalKind::kAgent, "agent-1"};

TEST(PrincipalRegistry, TokensAreKeptOnlyAsDigests) {
  Fixture f;
  auto [token, rec] = f.reg.issue_session(kAlice, Role::kAdmin, kHour, kNow);
  EXPECT_TRUE(std::regex_match(token, std::regex("sess_[0-9a-f]{64}")));
  EXPECT_EQ(rec.token_hash, base::sha256_hex(token));
  EXPECT_EQ(rec.created_ms, kNow);
  EXPECT_EQ(rec.expires_ms, kNow + kHour);
  EXPECT_EQ(rec.epoch, 0u);
  EXPECT_EQ(rec.role, Role::kAdmin);
  EXPECT_EQ(rec.swarm, "swarm-a");

  auto [reference, mint] = f.reg.issue_mint_reference(kBot, Role::kMember, kMax, kNow);
  EXPECT_TRUE(std::regex_match(reference, std::regex("mint_sess_[0-9a-f]{64}")));
  EXPECT_EQ(mint.reference_hash, base::sha256_hex(reference));
  EXPECT_EQ(mint.expires_ms, kMax);  // saturates
  EXPECT_NE(token, f.reg.issue_session(kAlice, std::nullopt, kHour, kNow).first);

  auto roleless = f.reg.issue_roleless_mint_reference(kBot, kHour, kNow).second;
  EXPECT_FALSE(roleless.role.has_value());
}

TEST(PrincipalRegistry, ValidationOutcomes) {
  struct Case {
    const char* name;
    uint64_t at;        // validation time, relative to issue at kNow with one hour of life
    bool revoke;        // the principal is revoked after issue
    const char* swarm;  // the record's swarm; nullptr for a legacy record without one
    bool accepted;
    std::vector<R> reasons;
    bool kept;  // the session is still in the table afterwards
  };
  const Case cases[] = {
      {"live", kNow, false, "swarm-a", true, {}, true},
      {"one before expiry", kNow + kHour - 1, false, "swarm-a", true, {}, true},
      {"at expiry", kNow + kHour, false, "swarm-a", false, {R::kExpired}, false},
      {"revoked", kNow, true, "swarm-a", false, {R::kEpochRevoked}, false},
      {"expired and revoked", kNow + kHour, true, "swarm-a", false, {R::kExpired}, false},
      {"other swarm", kNow, false, "swarm-b", false, {R::kSwarmMismatch}, true},
      {"legacy record", kNow, false, nullptr, true, {}, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::string token = new_session_token();
    SessionRecord rec = f.reg.register_session(kAlice, token, kHour, kNow);
    rec.swarm = c.swarm ? std::optional<std::string>(c.swarm) : std::nullopt;
    f.reg.restore_epochs_and_sessions({}, {rec}, kNow);  // puts the edited record in place
    if (c.revoke) f.reg.revoke_principal(kAlice.id, "test");

    auto who = f.reg.validate(token, c.at);
    EXPECT_EQ(who.has_value(), c.accepted) << c.name;
    if (who) {
      EXPECT_EQ(who->id, kAlice.id) << c.name;
    }
    EXPECT_EQ(f.take_reasons(), c.reasons) << c.name;
    EXPECT_EQ(f.reg.session_count(), c.kept ? 1u : 0u) << c.name;
    // A removed session is unknown from then on; a kept one fails the same way again.
    f.reg.validate(token, c.at);
    auto again = f.take_reasons();
    if (!c.accepted) {
      EXPECT_EQ(again, c.kept ? c.reasons : std::vector<R>{R::kUnknownToken}) << c.name;
    }
  }
}

TEST(PrincipalRegistry, RejectRecordsNameTheOperationButNeverTheToken) {
  Fixture f;
  auto [token, rec] = f.reg.issue_session(kAlice, Role::kOwner, kHour, kNow);
  for (const std::string& other : {std::string("cap_") + std::string(64, 'a'), "mint_" + token, std::string()}) {
    EXPECT_FALSE(f.reg.validate(other, kNow));
  }
  EXPECT_FALSE(f.reg.validate_with_role(token, kNow + kHour));
  std::lock_guard lk(*f.mu);
  ASSERT_EQ(f.rejects->size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*f.rejects)[i].reason, R::kUnknownToken);
    EXPECT_EQ((*f.rejects)[i].operation, "validate");
    EXPECT_FALSE((*f.rejects)[i].principal_id.has_value());
  }
  EXPECT_EQ((*f.rejects)[3].reason, R::kExpired);
  EXPECT_EQ((*f.rejects)[3].operation, "validate_with_role");
  EXPECT_EQ((*f.rejects)[3].principal_id, kAlice.id);
}

TEST(PrincipalRegistry, RolesReadAsGuestWhenMissing) {
  Fixture f;
  std::string cap = "cap_" + std::string(64, '1');
  f.reg.register_session(kBot, cap, kHour, kNow);
  auto bot = f.reg.validate_with_role(cap, kNow);
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->first.kind, PrincipalKind::kAgent);
  EXPECT_EQ(bot->second, Role::kGuest);

  for (Role role : {Role::kOwner, Role::kAdmin, Role::kMember, Role::kGuest}) {
    auto token = f.reg.issue_session(kAlice, role, kHour, kNow).first;
    auto who = f.reg.validate_with_role(token, kNow);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->second, role);
  }
}

TEST(PrincipalRegistry, RevocationCountsEverySessionAndKillsEachOnce) {
  Fixture f;
  auto live = f.reg.issue_session(kAlice, Role::kMember, kHour, kNow).first;
  f.reg.issue_session(kAlice, Role::kMember, 1, kNow);  // expired, not yet removed
  auto other = f.reg.issue_session(kBot, std::nullopt, kHour, kNow).first;

  EXPECT_EQ(f.reg.revoke_principal(kAlice.id, "operator"), 1u);
  EXPECT_EQ(f.reg.principal_epoch(kAlice.id), 1u);
  EXPECT_EQ(f.reg.principal_epoch(kBot.id), 0u);
  {
    std::lock_guard lk(*f.mu);
    ASSERT_EQ(f.lines->size(), 1u);
    EXPECT_EQ(f.lines->front(),
              "WARN [AUTH] REVOKED principal=user-alice trigger=operator epoch=1 sessions_killed=2 \u2014 this "
              "principal is now MUTE and CANNOT report that itself; every call it makes from here is refused until "
              "it is re-minted");
  }
  EXPECT_EQ(f.reg.session_count(), 3u);  // nothing removed until the next validation
  EXPECT_FALSE(f.reg.validate(live, kNow));
  EXPECT_FALSE(f.reg.validate(live, kNow));
  EXPECT_EQ(f.take_reasons(), (std::vector<R>{R::kEpochRevoked, R::kUnknownToken}));
  EXPECT_TRUE(f.reg.validate(other, kNow));

  // A session issued after the revocation carries the new epoch and lives.
  auto fresh = f.reg.issue_session(kAlice, Role::kMember, kHour, kNow).first;
  EXPECT_TRUE(f.reg.validate(fresh, kNow));
  EXPECT_EQ(f.reg.revoke_principal(kAlice.id, "again"), 2u);
  EXPECT_FALSE(f.reg.validate(fresh, kNow));
}

TEST(PrincipalRegistry, LogoutRemovesOneSessionByItsDigest) {
  Fixture f;
  auto a = f.reg.issue_session(kAlice, Role::kOwner, kHour, kNow).first;
  auto b = f.reg.issue_session(kAlice, Role::kOwner, kHour, kNow).first;
  EXPECT_FALSE(f.reg.revoke_session(a));  // the token itself is not a key
  EXPECT_TRUE(f.reg.revoke_session(base::sha256_hex(a)));
  EXPECT_FALSE(f.reg.revoke_session(base::sha256_hex(a)));
  EXPECT_FALSE(f.reg.validate(a, kNow));
  EXPECT_TRUE(f.reg.validate(b, kNow));
}

TEST(PrincipalRegistry, MintReferencesRedeemForShortSessionsUntilRevoked) {
  Fixture f;
  auto [ref, mint] = f.reg.issue_mint_reference(kBot, Role::kMember, kHour, kNow);
  auto first = f.reg.redeem_mint(ref, kNow);
  auto second = f.reg.redeem_mint(ref, kNow + 10);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->first, second->first);
  EXPECT_TRUE(std::regex_match(first->first, std::regex("sess_[0-9a-f]{64}")));
  EXPECT_EQ(first->second.expires_ms, kNow + kMintSessionLifetimeMs);
  EXPECT_EQ(second->second.expires_ms, kNow + 10 + kMintSessionLifetimeMs);
  EXPECT_EQ(first->second.role, Role::kMember);
  EXPECT_EQ(first->second.kind, PrincipalKind::kAgent);
  EXPECT_EQ(first->second.token_hash, base::sha256_hex(first->first));
  auto who = f.reg.validate_with_role(second->first, kNow + 10);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->first.id, kBot.id);
  EXPECT_EQ(who->second, Role::kMember);
  EXPECT_FALSE(f.reg.validate(first->first, kNow + kMintSessionLifetimeMs));

  f.reg.revoke_principal(kBot.id, "test");
  f.take_reasons();
  EXPECT_FALSE(f.reg.redeem_mint(ref, kNow));
  EXPECT_FALSE(f.reg.redeem_mint(ref, kNow));
  EXPECT_EQ(f.take_reasons(), (std::vector<R>{R::kEpochRevoked, R::kUnknownToken}));
}

TEST(PrincipalRegistry, MintRefusals) {
  struct Case {
    const char* name;
    uint64_t at;
    const char* swarm;
    std::vector<R> reasons;  // two attempts in a row
  };
  const Case cases[] = {
      {"at expiry", kNow + kHour, "swarm-a", {R::kExpired, R::kUnknownToken}},
      {"expiry wins over another swarm", kNow + kHour, "swarm-b", {R::kExpired, R::kUnknownToken}},
      {"other swarm stays", kNow, "swarm-b", {R::kSwarmMismatch, R::kSwarmMismatch}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto [ref, mint] = f.reg.issue_mint_reference(kBot, std::nullopt, kHour, kNow);
    mint.swarm = c.swarm;
    f.reg.restore_mints({mint}, kNow);
    EXPECT_FALSE(f.reg.redeem_mint(ref, c.at)) << c.name;
    EXPECT_FALSE(f.reg.redeem_mint(ref, c.at)) << c.name;
    EXPECT_EQ(f.take_reasons(), c.reasons) << c.name;
  }
  Fixture f;
  auto session = f.reg.issue_session(kBot, std::nullopt, kHour, kNow).first;
  EXPECT_FALSE(f.reg.redeem_mint(session, kNow));  // a session token is no mint reference
  EXPECT_FALSE(f.reg.redeem_mint("mint_" + session, kNow));
  EXPECT_EQ(f.take_reasons(), (std::vector<R>{R::kUnknownToken, R::kUnknownToken}));
}

TEST(PrincipalRegistry, RestoreKeepsOnlyUnexpiredRecordsOfTheStoredEpoch) {
  Fixture f;
  auto make_session = [&](const std::string& id, uint64_t epoch, uint64_t expires) {
    std::string token = new_session_token();
    SessionRecord s = f.reg.register_session({PrincipalKind::kUser, id}, token, 0, 0);
    s.epoch = epoch;
    s.expires_ms = expires;
    return std::make_pair(token, s);
  };
  auto kept = make_session("u1", 2, kNow + 1);
  auto behind = make_session("u1", 1, kNow + kHour);  // revoked while the engine was down
  auto expired = make_session("u2", 0, kNow);
  auto ahead = make_session("u2", 3, kNow + kHour);  // an epoch the store does not know
  auto no_entry = make_session("u3", 0, kNow + kHour);
  f.reg.clear_all_sessions();
  f.reg.restore_epochs_and_sessions({{"u1", 2}},
                                    {kept.second, behind.second, expired.second, ahead.second, no_entry.second}, kNow);
  EXPECT_EQ(f.reg.session_count(), 2u);
  EXPECT_TRUE(f.reg.validate(kept.first, kNow));
  EXPECT_TRUE(f.reg.validate(no_entry.first, kNow));
  EXPECT_EQ(f.reg.principal_epoch("u1"), 2u);

  auto [ref_ok, mint_ok] = f.reg.issue_mint_reference({PrincipalKind::kAgent, "u1"}, std::nullopt, kHour, kNow);
  auto [ref_old, mint_old] = f.reg.issue_mint_reference({PrincipalKind::kAgent, "u1"}, std::nullopt, kHour, kNow);
  mint_old.epoch = 1;
  auto [ref_exp, mint_exp] = f.reg.issue_mint_reference({PrincipalKind::kAgent, "u1"}, std::nullopt, 0, kNow);
  f.reg.clear_all_sessions();
  f.reg.restore_epochs_and_sessions({{"u1", 2}}, {}, kNow);
  f.reg.restore_mints({mint_ok, mint_old, mint_exp}, kNow);
  EXPECT_TRUE(f.reg.redeem_mint(ref_ok, kNow));
  f.take_reasons();
  EXPECT_FALSE(f.reg.redeem_mint(ref_old, kNow));
  EXPECT_FALSE(f.reg.redeem_mint(ref_exp, kNow));
  EXPECT_EQ(f.take_reasons(), (std::vector<R>{R::kUnknownToken, R::kUnknownToken}));
}

// The break-glass reset forgets the epochs; a mint reference kept through it
// would be checked against epoch 0 again, and one issued before a revocation
// would come back to life.
TEST(PrincipalRegistry, AuthResetClearsMintReferencesToo) {
  Fixture f;
  auto [revoked_ref, m0] = f.reg.issue_mint_reference(kBot, std::nullopt, kHour, kNow);
  f.reg.revoke_principal(kBot.id, "compromised");
  auto [current_ref, m1] = f.reg.issue_mint_reference(kBot, std::nullopt, kHour, kNow);
  f.reg.issue_session(kAlice, Role::kOwner, kHour, kNow);

  f.reg.clear_all_sessions();
  EXPECT_EQ(f.reg.session_count(), 0u);
  EXPECT_EQ(f.reg.principal_epoch(kBot.id), 0u);
  f.take_reasons();
  EXPECT_FALSE(f.reg.redeem_mint(revoked_ref, kNow));
  EXPECT_FALSE(f.reg.redeem_mint(current_ref, kNow));
  EXPECT_EQ(f.take_reasons(), (std::vector<R>{R::kUnknownToken, R::kUnknownToken}));
}

TEST(PrincipalRegistry, CopiesShareTheirTables) {
  Fixture f;
  PrincipalRegistry clone = f.reg;
  auto token = clone.issue_session(kAlice, Role::kOwner, kHour, kNow).first;
  EXPECT_TRUE(f.reg.validate(token, kNow));
  f.reg.revoke_principal(kAlice.id, "x");
  EXPECT_EQ(clone.principal_epoch(kAlice.id), 1u);
  EXPECT_EQ(clone.swarm(), "swarm-a");
}

TEST(PrincipalRegistry, ConcurrentIssueValidateAndRevoke) {
  Fixture f;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Principal p{PrincipalKind::kUser, "user-" + std::to_string(t)};
      for (int i = 0; i < kRounds; ++i) {
        auto token = f.reg.issue_session(p, Role::kMember, kHour, kNow).first;
        if (f.reg.validate(token, kNow)) ++accepted;
        if (i % 50 == 49) f.reg.revoke_principal("someone-else", "noise");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(accepted.load(), kThreads * kRounds);
  EXPECT_EQ(f.reg.session_count(), static_cast<size_t>(kThreads * kRounds));
}

TEST(PrincipalRegistry, RejectReasonsMapToTheirEventCodes) {
  struct Case {
    R reason;
    const char* word;
    const char* code;
    sink::Severity severity;
  };
  const Case cases[] = {
      {R::kExpired, "expired", "runtime.auth.reject.expired", sink::Severity::Warn},
      {R::kEpochRevoked, "epoch_revoked", "runtime.auth.reject.epoch_revoked", sink::Severity::Warn},
      {R::kSwarmMismatch, "swarm_mismatch", "runtime.auth.reject.swarm_mismatch", sink::Severity::Warn},
      {R::kUnknownToken, "unknown_token", "runtime.auth.reject.unknown_token", sink::Severity::Info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth_reject_reason_word(c.reason), c.word);
    EXPECT_EQ(sink::event_code_text(auth_reject_event(c.reason).code), c.code);
    EXPECT_EQ(auth_reject_event(c.reason).severity, c.severity) << c.word;
  }
}

TEST(TokenDigests, ConstantTimeComparisons) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {"cap_" + std::string(64, 'f'), "cap_" + std::string(64, 'f'), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_EQ(sha256_hex("hello"), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
}

TEST(SwarmFingerprint, FollowsLinksAndFallsBackToTheTextAsGiven) {
  auto dir = std::filesystem::temp_directory_path() / ("vumo-fp-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_symlink(dir / "data", dir / "link");
  const auto canonical = std::filesystem::canonical(dir / "data");
  EXPECT_EQ(swarm_fingerprint(dir / "link"), swarm_fingerprint(dir / "data"));
  EXPECT_EQ(swarm_fingerprint(dir / "data" / ".." / "data"), base::sha256_hex(canonical.native()));
  EXPECT_EQ(swarm_fingerprint("vumo-data-dir-unresolved"), base::sha256_hex("vumo-data-dir-unresolved"));
  EXPECT_EQ(swarm_fingerprint(dir / "missing\xff"), base::sha256_hex((dir / "missing\xef\xbf\xbd").native()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vumo::runtime::principals
