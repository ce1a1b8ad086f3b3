#include "vumo/base/listener_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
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
  EXPECT_TRUE(slots.set_evictable(a, false));
  EXPECT_TRUE(slots.set_evictable(a, true));
  const auto d = admitted(slots, "d", {b});
  slots.set_evictable(c, false);
  admitted(slots, "e", {a});
  EXPECT_EQ(slots.size(), 3u);

  // Released and evicted ids are forgotten; calls on them change nothing,
  // and tell the connection it has been closed for another.
  EXPECT_FALSE(slots.set_evictable(a, false));
  slots.release(b);
  EXPECT_FALSE(slots.set_evictable(b, true));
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

// The book kept the plain way (every connection with the time it became
// evictable, the oldest found by search), to hold the slots to over long
// random runs of admissions, phase changes and releases.
class ModelSlots {
 public:
  ModelSlots(size_t total, size_t per) : total_(std::max<size_t>(total, 1)), per_(std::max<size_t>(per, 1)) {}
  ConnectionSlots::Admission admit(const std::string& address, bool own_limit) {
    ConnectionSlots::Admission out;
    if (own_limit && count_at(address) >= per_) {
      auto victim = oldest([&](const Conn& c) { return c.address == address; });
      if (!victim) return out;
      book_.erase(*victim);
      out.evicted.push_back(*victim);
    }
    if (book_.size() >= total_) {
      auto victim = oldest([](const Conn&) { return true; });
      if (!victim) return out;
      book_.erase(*victim);
      out.evicted.push_back(*victim);
    }
    const auto id = next_id_++;
    book_[id] = Conn{address, clock_++};
    out.id = id;
    return out;
  }
  bool set_evictable(ConnectionSlots::Id id, bool evictable) {
    auto it = book_.find(id);
    if (it == book_.end()) return false;
    it->second.since = evictable ? std::optional<uint64_t>(clock_++) : std::nullopt;
    return true;
  }
  void release(ConnectionSlots::Id id) { book_.erase(id); }
  size_t size() const { return book_.size(); }
  size_t count_at(const std::string& address) const {
    return static_cast<size_t>(
        std::count_if(book_.begin(), book_.end(), [&](const auto& kv) { return kv.second.address == address; }));
  }
  std::vector<ConnectionSlots::Id> ids() const {
    std::vector<ConnectionSlots::Id> out;
    for (const auto& [id, c] : book_) out.push_back(id);
    return out;
  }

 private:
  struct Conn {
    std::string address;
    std::optional<uint64_t> since;
  };
  template <class Pick>
  std::optional<ConnectionSlots::Id> oldest(Pick pick) const {
    std::optional<ConnectionSlots::Id> best;
    uint64_t best_since = 0;
    for (const auto& [id, c] : book_) {
      if (!c.since || !pick(c)) continue;
      if (!best || *c.since < best_since) best = id, best_since = *c.since;
    }
    return best;
  }
  size_t total_, per_;
  ConnectionSlots::Id next_id_ = 1;
  uint64_t clock_ = 0;
  std::map<ConnectionSlots::Id, Conn> book_;
};

TEST(ConnectionSlots, LongRandomRunsEvictAndRefuseAsThePlainBookDoes) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const size_t total = 1 + rng() % 12, per = 1 + rng() % 6;
    ConnectionSlots slots({.max_total = total, .max_per_address = per});
    ModelSlots model(total, per);
    // The slots number their connections apart from the model: map them.
    std::map<ConnectionSlots::Id, ConnectionSlots::Id> real_of;
    const std::vector<std::string> addresses = {"10.0.0.1", "10.0.0.2", "127.0.0.1", "::1"};
    for (int step = 0; step < 3000; ++step) {
      const auto ids = model.ids();
      const uint32_t op = rng() % 10;
      if (op < 4 || ids.empty()) {
        const std::string& address = addresses[rng() % addresses.size()];
        const bool own = rng() % 4 != 0;
        auto want = model.admit(address, own);
        auto got = slots.admit(address, own);
        ASSERT_EQ(want.id.has_value(), got.id.has_value()) << "seed " << seed << " step " << step;
        ASSERT_EQ(want.evicted.size(), got.evicted.size()) << "seed " << seed << " step " << step;
        for (size_t i = 0; i < want.evicted.size(); ++i) {
          ASSERT_EQ(real_of.at(want.evicted[i]), got.evicted[i]) << "seed " << seed << " step " << step;
          real_of.erase(want.evicted[i]);
        }
        if (want.id) real_of[*want.id] = *got.id;
      } else if (op < 9) {
        const auto id = ids[rng() % ids.size()];
        const bool evictable = rng() % 2 == 0;
        ASSERT_TRUE(model.set_evictable(id, evictable));
        ASSERT_TRUE(slots.set_evictable(real_of.at(id), evictable));
      } else {
        const auto id = ids[rng() % ids.size()];
        model.release(id);
        slots.release(real_of.at(id));
        EXPECT_FALSE(slots.set_evictable(real_of.at(id), true)) << "a released id is unknown";
        real_of.erase(id);
      }
      ASSERT_EQ(model.size(), slots.size()) << "seed " << seed << " step " << step;
      for (const auto& address : addresses) ASSERT_EQ(model.count_at(address), slots.count_at(address));
    }
  }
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
