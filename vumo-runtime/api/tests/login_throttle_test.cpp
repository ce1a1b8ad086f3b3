// The login throttle on a clock of its own: the allowance and doubling
// back-off of each key, what a success and an unjudged attempt give back,
// which addresses share a key, and the bound on the keys it holds.

#include "vumo/runtime/api/login_throttle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "vumo/runtime/principals/principal.hpp"

namespace vumo::runtime::api {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using Clock = LoginThrottle::Clock;

const auto kHere = make_address("10.0.0.1");
const auto kThere = make_address("10.0.0.2");

// A throttle on a clock that moves only when told.
struct Throttle {
  Clock::time_point now{};
  LoginThrottle t;
  explicit Throttle(LoginThrottle::Options options = {}) : t(with_clock(std::move(options))) {}
  LoginThrottle::Options with_clock(LoginThrottle::Options options) {
    options.now = [this] { return now; };
    return options;
  }
  // Fails `n` attempts; false when one was refused.
  bool fail_n(std::string_view account, const boost::asio::ip::address& peer, int n) {
    for (int i = 0; i < n; ++i) {
      auto a = t.admit(account, peer);
      if (!a.attempt) return false;
      a.attempt->failed();
    }
    return true;
  }
  // The wait a refusal names; 0 s when admitted (and left unjudged).
  std::chrono::seconds refusal(std::string_view account, const boost::asio::ip::address& peer) {
    auto a = t.admit(account, peer);
    return a.attempt ? 0s : a.retry_after;
  }
};

TEST(LoginThrottle, PastTheAllowanceEachFailureDoublesTheWait) {
  LoginThrottle::Options options;
  options.forget_after = std::chrono::hours(1);
  Throttle t(options);
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 5));
  EXPECT_EQ(t.refusal("ada@x.org", kHere), 0s);  // the sixth is still judged...
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 1));
  // ... and earns the first second; each failure after the wait doubles it.
  const std::vector<std::chrono::seconds> waits = {1s, 2s, 4s, 8s, 16s};
  for (auto wait : waits) {
    EXPECT_EQ(t.refusal("ada@x.org", kHere), wait);
    t.now += wait - 1ms;
    EXPECT_EQ(t.refusal("ada@x.org", kHere), 1s);  // partial seconds round up
    t.now += 1ms;
    ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 1));
  }
  // The cap holds however long the flood goes on.
  for (int i = 0; i < 40; ++i) {
    t.now += 15min;
    ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 1));
  }
  EXPECT_EQ(t.refusal("ada@x.org", kHere), 900s);
}

TEST(LoginThrottle, AFloodFromOneAddressLeavesTheAccountOpenElsewhere) {
  Throttle t;
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 6));
  EXPECT_GT(t.refusal("ada@x.org", kHere), 0s);
  auto elsewhere = t.t.admit("ada@x.org", kThere);
  ASSERT_TRUE(elsewhere.attempt);
  elsewhere.attempt->succeeded();
  // The flooding address may still try other accounts, up to its own allowance.
  EXPECT_EQ(t.refusal("bob@x.org", kHere), 0s);
  EXPECT_GT(t.refusal("ada@x.org", kHere), 0s);
}

// The spraying address is stopped on every account new to it; an account
// that signed in from there before (many clients behind one address) is
// held by its own key only.
TEST(LoginThrottle, AnAddressSprayingManyAccountsIsStoppedByItsOwnAllowance) {
  Throttle t;
  auto owner = t.t.admit("owner@x.org", kHere);
  ASSERT_TRUE(owner.attempt);
  owner.attempt->succeeded();
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(t.fail_n("user" + std::to_string(i) + "@x.org", kHere, 1));
  EXPECT_EQ(t.refusal("fresh@x.org", kHere), 1s);
  EXPECT_EQ(t.refusal("fresh@x.org", kThere), 0s);
  auto again = t.t.admit("owner@x.org", kHere);
  ASSERT_TRUE(again.attempt);
  EXPECT_TRUE(again.known);
  again.attempt->failed();
  // Its own key still counts its own failures.
  ASSERT_TRUE(t.fail_n("owner@x.org", kHere, 5));
  EXPECT_EQ(t.refusal("owner@x.org", kHere), 1s);
}

TEST(LoginThrottle, SuccessEndsTheBackOffAndAnUnjudgedAttemptCostsNothing) {
  Throttle t;
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 6));
  t.now += 1s;
  auto right = t.t.admit("ada@x.org", kHere);
  ASSERT_TRUE(right.attempt);
  right.attempt->succeeded();
  // The allowance is whole again.
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 6));
  EXPECT_EQ(t.refusal("ada@x.org", kHere), 1s);

  // Attempts that end without a verdict (store failure, busy pool) give
  // their charge back, however many there are.
  LoginThrottle fresh;
  for (int i = 0; i < 50; ++i) {
    auto a = fresh.admit("ada@x.org", kHere);
    ASSERT_TRUE(a.attempt) << i;
  }
  EXPECT_EQ(fresh.keys(), 0u);
}

TEST(LoginThrottle, ParallelAttemptsAreChargedWhenAdmitted) {
  LoginThrottle t;
  std::vector<LoginThrottle::Attempt> in_flight;
  for (int i = 0; i < 10; ++i) {
    auto a = t.admit("ada@x.org", kHere);
    if (!a.attempt) break;
    in_flight.push_back(std::move(*a.attempt));
  }
  EXPECT_EQ(in_flight.size(), 6u);
  for (auto& a : in_flight) a.failed();
}

TEST(LoginThrottle, QuietKeysAreForgottenAndTheTablesStayBounded) {
  LoginThrottle::Options options;
  options.max_keys = 4;
  Throttle t(options);
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 6));
  t.now += 1s;
  EXPECT_EQ(t.refusal("ada@x.org", kHere), 0s);  // the wait is over, the count is not
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 1));
  EXPECT_EQ(t.refusal("ada@x.org", kHere), 2s);
  t.now += options.forget_after + 2s;
  ASSERT_TRUE(t.fail_n("ada@x.org", kHere, 5));  // forgotten: a whole allowance again
  EXPECT_EQ(t.refusal("ada@x.org", kHere), 0s);

  // Spread over addresses, the account's own budget ends the run; what is
  // held stays bounded either way (four tables of at most four keys).
  for (int i = 0; i < 100; ++i) {
    (void)t.fail_n("user@x.org", make_address("10.1.0." + std::to_string(i)), 1);
    EXPECT_LE(t.t.keys(), 16u);
  }
  for (int i = 0; i < 100; ++i) {
    auto a = t.t.admit("user" + std::to_string(i) + "@x.org", make_address("10.1.1." + std::to_string(i)));
    ASSERT_TRUE(a.attempt);
    a.attempt->succeeded();
    EXPECT_LE(t.t.keys(), 16u);
  }
}

// Fifty addresses with ten wrong passwords each on one account: the account
// is held after its allowance and its first tries, however many addresses
// join in, while the address it signed in from before is let through every
// time, as `known`, and so is, once the flood's addresses have each asked,
// an address the account has never seen.
TEST(LoginThrottle, AFloodSpreadOverAddressesGetsTheAccountsAllowanceAndFirstTriesOnly) {
  Throttle t;
  const auto owner = make_address("10.9.9.9");
  auto first = t.t.admit("ada@x.org", owner);
  ASSERT_TRUE(first.attempt);
  EXPECT_FALSE(first.known);
  first.attempt->succeeded();

  int judged = 0;
  for (int round = 0; round < 10; ++round) {
    if (round > 0) t.now += 100ms;
    for (int a = 0; a < 50; ++a) {
      auto attempt = t.t.admit("ada@x.org", make_address("10.2.0." + std::to_string(a)));
      if (!attempt.attempt) continue;
      ++judged;
      attempt.attempt->failed();
    }
    auto owners = t.t.admit("ada@x.org", owner);
    ASSERT_TRUE(owners.attempt) << round;
    EXPECT_TRUE(owners.known);
    owners.attempt->succeeded();
  }
  // The allowance, the one after it that earns the first second, and the
  // three first tries lent at once.
  EXPECT_EQ(judged, 14);

  // A newcomer asking once while the flood keeps the lending short is told
  // when it will be whole, not the account's back-off; asking again at
  // once changes nothing, a moment later it takes the last first try. One
  // that ends unjudged is given back.
  t.now += 100ms;
  const auto stranger = make_address("10.3.0.1");
  EXPECT_EQ(t.refusal("ada@x.org", stranger), 2s);
  t.now += 50ms;
  EXPECT_EQ(t.refusal("ada@x.org", stranger), 1s);
  t.now += 250ms;
  {
    auto unjudged = t.t.admit("ada@x.org", stranger);
    ASSERT_TRUE(unjudged.attempt);
    EXPECT_TRUE(unjudged.first_try);
  }
  auto fresh = t.t.admit("ada@x.org", stranger);
  ASSERT_TRUE(fresh.attempt);
  EXPECT_TRUE(fresh.first_try);
  EXPECT_FALSE(fresh.known);
  fresh.attempt->succeeded();
  // Back a second after asking in vain, an address needs two left; back
  // sooner, one.
  const auto late = make_address("10.3.0.2");
  EXPECT_EQ(t.refusal("ada@x.org", late), 3s);
  t.now += 1s;
  EXPECT_EQ(t.refusal("ada@x.org", late), 1s);
  t.now += 300ms;
  auto back = t.t.admit("ada@x.org", late);
  ASSERT_TRUE(back.attempt);
  EXPECT_TRUE(back.first_try);
  back.attempt->failed();
  // Its failure makes it one of the flood's addresses: it waits with the
  // account, while the lending, whole again, serves a newcomer at once.
  t.now += 3s;
  EXPECT_GT(t.refusal("ada@x.org", late), 3s);
  auto newcomer = t.t.admit("ada@x.org", make_address("10.3.0.3"));
  ASSERT_TRUE(newcomer.attempt);
  EXPECT_TRUE(newcomer.first_try);
  newcomer.attempt->failed();
  // The stranger signed in: it is known now, the back-off is not its own.
  auto again = t.t.admit("ada@x.org", stranger);
  ASSERT_TRUE(again.attempt);
  EXPECT_TRUE(again.known);
  again.attempt->succeeded();
  // Other accounts are not held.
  EXPECT_EQ(t.refusal("bob@x.org", late), 0s);
}

// Addresses that keep asking without pause never take a first try, nor
// make the owner's client, asking again a moment after its first, wait.
TEST(LoginThrottle, AddressesAskingWithoutPauseLeaveTheLendingToTheOwner) {
  Throttle t;
  ASSERT_TRUE(t.fail_n("ada@x.org", make_address("10.6.0.1"), 5));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(t.fail_n("ada@x.org", make_address("10.6.1." + std::to_string(i)), 1));
  int lent = 0;
  auto hammer = [&](int rounds) {
    for (int r = 0; r < rounds; ++r) {
      t.now += 5ms;
      for (int a = 0; a < 20; ++a) {
        auto attempt = t.t.admit("ada@x.org", make_address("10.7.0." + std::to_string(a)));
        if (!attempt.attempt) continue;
        // Not lent: one more check each time the account's back-off ends.
        if (attempt.first_try) ++lent;
        attempt.attempt->failed();
      }
    }
  };
  hammer(1);
  EXPECT_EQ(lent, 1);  // the one asking first while the lending was whole
  const auto owner = make_address("10.9.9.9");
  EXPECT_GE(t.refusal("ada@x.org", owner), 1s);
  hammer(50);  // a quarter of a second
  auto in = t.t.admit("ada@x.org", owner);
  ASSERT_TRUE(in.attempt);
  EXPECT_TRUE(in.first_try);
  in.attempt->succeeded();
  hammer(1000);
  EXPECT_EQ(lent, 1);
}

// Addresses asking about once a second, some of them a moment after the
// last time (a loaded flooder's bunched sends), take the last first tries
// only on their first few returns: an owner whose client asks every 0.25 s
// from a new address is let in on its second ask, whenever it comes.
TEST(LoginThrottle, APacedFloodWithBunchedSendsLeavesTheLastFirstTryToTheOwner) {
  for (const auto owner_from : {3000ms, 5100ms, 8730ms}) {
    Throttle t;
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(t.fail_n("ada@x.org", make_address("10.6.3." + std::to_string(i)), 1));
    const auto start = t.now;
    std::vector<Clock::time_point> next(20);
    for (int a = 0; a < 20; ++a) next[a] = start + std::chrono::milliseconds(37 * a);
    std::optional<Clock::duration> owner_in;
    Clock::time_point owner_next = start + owner_from;
    while (t.now < start + 12s && !owner_in) {
      t.now += 10ms;
      for (int a = 0; a < 20; ++a) {
        if (t.now < next[a]) continue;
        // Every third send follows the one before after only 0.3 s.
        next[a] = t.now + ((t.now - start) / 1ms / 1000 % 3 == a % 3 ? 300ms : 1000ms);
        auto attempt = t.t.admit("ada@x.org", make_address("10.7.1." + std::to_string(a)));
        if (attempt.attempt) attempt.attempt->failed();
      }
      if (t.now >= owner_next) {
        auto in = t.t.admit("ada@x.org", make_address("10.9.9.8"));
        if (in.attempt) {
          EXPECT_TRUE(in.first_try);
          in.attempt->succeeded();
          owner_in = t.now - (start + owner_from);
        }
        owner_next += 250ms;
      }
    }
    ASSERT_TRUE(owner_in) << "owner from " << owner_from.count() << " ms";
    EXPECT_LE(*owner_in, 300ms) << "owner from " << owner_from.count() << " ms";
  }
}

// Where accounts signed in before goes back in from the store: those
// addresses are known again, unless older than `known_for`.
TEST(LoginThrottle, RememberedAddressesAreKnownAgain) {
  Throttle t;
  const std::string ada = principals::sha256_hex("ada@x.org");
  t.t.remember_known({{ada, "10.8.0.1", std::chrono::hours(24)},
                      {ada, "10.8.0.2", std::chrono::hours(31 * 24)},
                      {principals::sha256_hex("bob@x.org"), "10.8.0.3", 0ms}});
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(t.fail_n("ada@x.org", make_address("10.6.2." + std::to_string(i)), 1));
  auto known = t.t.admit("ada@x.org", make_address("10.8.0.1"));
  ASSERT_TRUE(known.attempt);
  EXPECT_TRUE(known.known);
  known.attempt->succeeded();
  auto old = t.t.admit("ada@x.org", make_address("10.8.0.2"));
  EXPECT_FALSE(old.known);
  EXPECT_FALSE(t.t.admit("ada@x.org", make_address("10.8.0.3")).known);
}

// An attacker using every address once: 500 attempts over ten seconds get
// the account's allowance and one first try a second, not 500 checks.
TEST(LoginThrottle, AddressesUsedOnceEachGetTheFirstTriesRateOnly) {
  Throttle t;
  int judged = 0;
  for (int i = 0; i < 500; ++i) {
    if (i > 0) t.now += 20ms;
    auto attempt =
        t.t.admit("ada@x.org", make_address("10.5." + std::to_string(i / 250) + "." + std::to_string(i % 250)));
    if (!attempt.attempt) continue;
    ++judged;
    attempt.attempt->failed();
  }
  // Each asks once, so each takes a first try only while the lending is
  // whole: one a second.
  EXPECT_GE(judged, 11 + 9);
  EXPECT_LE(judged, 11 + 10);
}

// The account's budget is a sliding window: each failure counts for the
// window and no longer, whatever happens meanwhile, and past the allowance
// every failure doubles the account's wait.
TEST(LoginThrottle, TheAccountsFailuresCountForTheirWindowOnly) {
  LoginThrottle::Options options;
  options.account_window = 10min;
  Throttle t(options);
  auto from = [](int i) { return make_address("10.4.0." + std::to_string(i)); };
  // An address that failed here meets the account's wait: new ones may
  // have a first try.
  const auto failed_before = from(0);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(t.fail_n("ada@x.org", from(i), 1)) << i;
    t.now += 1s;
  }
  EXPECT_EQ(t.refusal("ada@x.org", failed_before), 0s);
  ASSERT_TRUE(t.fail_n("ada@x.org", from(10), 1));
  EXPECT_EQ(t.refusal("ada@x.org", failed_before), 1s);
  t.now += 1s;
  ASSERT_TRUE(t.fail_n("ada@x.org", from(11), 1));
  EXPECT_EQ(t.refusal("ada@x.org", failed_before), 2s);

  // The first failures leave the window one by one: once fewer than the
  // allowance are left, any address may try again at once.
  t.now += 10min - 10s;
  EXPECT_EQ(t.refusal("ada@x.org", failed_before), 0s);
  ASSERT_TRUE(t.fail_n("ada@x.org", from(12), 1));  // back to eleven in the window
  EXPECT_EQ(t.refusal("ada@x.org", failed_before), 1s);
}

TEST(LoginThrottle, AddressKeys) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:10.0.0.7", "10.0.0.7"},  // mapped IPv4 counts as IPv4
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},  // one /64 is one machine
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(throttle_address_key(make_address(c.address)), c.key) << c.address;
}

}  // namespace
}  // namespace vumo::runtime::api
