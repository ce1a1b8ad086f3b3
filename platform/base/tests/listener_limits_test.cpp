#include "vumo/base/listener_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vumo::base {
namespace {

using Ids = std::vector<ConnectionSlots::Id>;

ConnectionSlots::Id admitted(ConnectionSlots& slots, const std::string& address, Ids want_evicted = {}) {
  auto a = slots.admit(address);
  EXPECT_TRUE(a.id) << address;
  EXPECT_EQ(a.evicted, want_evicted) << address;
  return a.id.value_or(0);
}

TEST(ConnectionSlots, AFullAddressRecyclesItsOwnOldestIdleConnection) {
  ConnectionSlots slots({.max_total = 10, .max_per_address = 2});
  admitted(slots, "10.0.0.9");
  const auto a1 = admitted(slots, "10.0.0.1");
  const auto a2 = admitted(slots, "10.0.0.1");
  // The flooding address loses its own oldest, never the other address's
  // older connection.
  const auto a3 = admitted(slots, "10.0.0.1", {a1});
  const auto a4 = admitted(slots, "10.0.0.1", {a2});
  EXPECT_EQ(slots.count_at("10.0.0.1"), 2u);
  EXPECT_EQ(slots.count_at("10.0.0.9"), 1u);

  // A connection at work is not evictable; with every connection of its
  // address at work, the newcomer is refused.
  slots.set_evictable(a3, false);
  const auto a5 = admitted(slots, "10.0.0.1", {a4});
  slots.set_evictable(a5, false);
  auto refused = slots.admit("10.0.0.1");
  EXPECT_FALSE(refused.id);
  EXPECT_TRUE(refused.evicted.empty());
  EXPECT_EQ(slots.count_at("10.0.0.1"), 2u);
  EXPECT_EQ(slots.count_at("10.0.0.9"), 1u);
}

TEST(ConnectionSlots, AFullBookClosesTheConnectionIdleLongest) {
  ConnectionSlots slots({.max_total = 3, .max_per_address = 3});
  const auto a = admitted(slots, "a");
  const auto b = admitted(slots, "b");
  const auto c = admitted(slots, "c");
  // `a` went to work and came back idle: its age starts again, so `b` is
  // now the one idle longest.
  slots.set_evictable(a, false);
  slots.set_evictable(a, true);
  const auto d = admitted(slots, "d", {b});
  slots.set_evictable(c, false);
  admitted(slots, "e", {a});
  EXPECT_EQ(slots.size(), 3u);

  // Released and evicted ids are forgotten; calls on them change nothing.
  slots.release(b);
  slots.set_evictable(b, true);
  slots.release(d);
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots.count_at("d"), 0u);
  EXPECT_EQ(slots.count_at("b"), 0u);
}

TEST(ConnectionSlots, RefusesOnlyWhenEveryConnectionIsAtWork) {
  ConnectionSlots slots({.max_total = 2, .max_per_address = 5});
  Ids working;
  for (const char* address : {"x", "y"}) {
    working.push_back(admitted(slots, address));
    slots.set_evictable(working.back(), false);
  }
  EXPECT_FALSE(slots.admit("z").id);
  slots.release(working.front());
  admitted(slots, "z");
  // An address let in without its own limit shares only the total.
  ConnectionSlots shared({.max_total = 3, .max_per_address = 1});
  for (int i = 0; i < 3; ++i) {
    auto a = shared.admit("local", false);
    EXPECT_TRUE(a.id && a.evicted.empty()) << i;
  }
  EXPECT_EQ(shared.count_at("local"), 3u);
  // Limits of zero are read as one.
  ConnectionSlots tiny({.max_total = 0, .max_per_address = 0});
  const auto first = admitted(tiny, "x");
  admitted(tiny, "x", {first});
}

TEST(AcceptBackoff, PausesGrowToASecondAndOnlyTheFirstFailureIsNews) {
  AcceptBackoff backoff;
  EXPECT_EQ(backoff.succeeded(), 0u);
  std::vector<long> pauses;
  std::vector<bool> first;
  for (int i = 0; i < 8; ++i) {
    auto f = backoff.failed();
    pauses.push_back(static_cast<long>(f.pause.count()));
    first.push_back(f.first_of_run);
  }
  EXPECT_EQ(pauses, (std::vector<long>{50, 100, 200, 400, 800, 1000, 1000, 1000}));
  EXPECT_EQ(first, (std::vector<bool>{true, false, false, false, false, false, false, false}));
  EXPECT_EQ(backoff.succeeded(), 8u);
  EXPECT_EQ(backoff.succeeded(), 0u);
  auto again = backoff.failed();
  EXPECT_TRUE(again.first_of_run);
  EXPECT_EQ(again.pause.count(), 50);
}

TEST(EventTally, ReportsTheFirstAtOnceThenAtMostOncePerInterval) {
  using namespace std::chrono_literals;
  EventTally tally(1s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  EXPECT_EQ(tally.note(t0), 1u);
  EXPECT_EQ(tally.note(t0 + 100ms), 0u);
  EXPECT_EQ(tally.note(t0 + 900ms), 0u);
  EXPECT_EQ(tally.note(t0 + 1s), 3u);
  EXPECT_EQ(tally.note(t0 + 5s), 1u);
}

}  // namespace
}  // namespace vumo::base
