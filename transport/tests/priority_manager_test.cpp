#include "vumo/transport/priority_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;

SendMessage single(size_t len, std::optional<MessageId> id, float priority) {
  return {SingleData{id, SharedBytes(std::vector<uint8_t>(len, 1))}, priority};
}

TEST(Gcra, DefaultQuotaPassesItsBurstAtOneInstant) {
  GcraLimiter l;
  EXPECT_EQ(l.emission_interval_ns(), 17857u);
  EXPECT_EQ(l.tolerance_ns(), 999974143u);
  int passed = 0;
  while (l.check_and_consume(600, 0ns) == GcraLimiter::Outcome::Allowed) ++passed;
  EXPECT_EQ(passed, 93);
  EXPECT_EQ(l.check_and_consume(56001, 0ns), GcraLimiter::Outcome::InsufficientCapacity);
  // It refills at one byte per 17,857 ns.
  EXPECT_EQ(l.check_and_consume(600, Duration{17857 * 399}), GcraLimiter::Outcome::NotYet);
  EXPECT_EQ(l.check_and_consume(600, Duration{17857 * 400}), GcraLimiter::Outcome::Allowed);
}

TEST(Gcra, TinyIntervalsCountAsOneNanosecond) {
  GcraLimiter l(BandwidthQuota{0ns, 10});
  EXPECT_EQ(l.emission_interval_ns(), 1u);
  EXPECT_EQ(l.tolerance_ns(), 9u);
  EXPECT_EQ(l.check_and_consume(10, 0ns), GcraLimiter::Outcome::Allowed);
  EXPECT_EQ(l.check_and_consume(1, 0ns), GcraLimiter::Outcome::NotYet);
  EXPECT_EQ(l.check_and_consume(UINT64_MAX, 0ns), GcraLimiter::Outcome::InsufficientCapacity);
}

TEST(EncodedSize, CountsHeadersAndLengthPrefixes) {
  EXPECT_EQ(encoded_size(SingleData{7, SharedBytes(std::vector<uint8_t>(10))}), 3u + 1 + 10);
  EXPECT_EQ(encoded_size(SingleData{std::nullopt, SharedBytes(std::vector<uint8_t>(100))}), 1u + 2 + 100);
  FragmentData f{1, 3, 5, SharedBytes(std::vector<uint8_t>(1180))};
  EXPECT_EQ(encoded_size(f), 1186u);
}

class EnabledFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    a = *reg.add_channel("A", {ChannelMode::unordered_reliable(), 0ns, 1.0f});
    b = *reg.add_channel("B", {ChannelMode::unordered_reliable(), 0ns, 2.0f});
  }
  FilteredMessages run(Instant now = 0ns) {
    return pm.priority_filter(reg, now, [&](ChannelId c, MessageId id) { sent.emplace_back(c, id); });
  }
  ChannelRegistry reg;
  std::pair<ChannelKind, ChannelId> a, b;
  PriorityManager pm{PriorityConfig{{}, true}};
  std::vector<std::pair<ChannelId, MessageId>> sent;
};

TEST_F(EnabledFilter, EqualPrioritiesComeOutInReverse) {
  pm.channel_batches().push_back({a.second, {single(1, 0, 1.0f), single(1, 1, 1.0f), single(1, 2, 1.0f)}, {}});
  auto out = run();
  ASSERT_EQ(out.singles.size(), 1u);
  std::vector<MessageId> ids;
  for (auto& m : out.singles[0].second) ids.push_back(*m.id);
  EXPECT_EQ(ids, (std::vector<MessageId>{2, 1, 0}));
  EXPECT_EQ(out.bytes_sent, 3u * 5);
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(pm.channel_batches().empty());
}

TEST_F(EnabledFilter, ChannelPriorityScalesMessagePriority) {
  // Quota for one message only: the higher product wins.
  pm = PriorityManager(PriorityConfig{{17857ns, 5}, true});
  pm.channel_batches().push_back({a.second, {single(1, 0, 1.5f)}, {}});
  pm.channel_batches().push_back({b.second, {single(1, 0, 1.0f)}, {}});
  auto out = run();
  ASSERT_EQ(out.singles.size(), 1u);
  EXPECT_EQ(out.singles[0].first, b.second);
}

TEST_F(EnabledFilter, QuotaStopsThePassAndForcedMessagesStillGo) {
  std::deque<SendMessage> many;
  for (int i = 0; i < 100; ++i) many.push_back(single(595, MessageId(i), 1.0f));  // 600 encoded bytes each
  pm.channel_batches().push_back({a.second, std::move(many), {}});
  auto out = run();
  EXPECT_EQ(out.singles[0].second.size(), 93u);
  EXPECT_EQ(out.bytes_sent, 55800u);

  uint64_t state = pm.limiter().state();
  pm.channel_batches().push_back({a.second, {single(595, 1, kForceSendPriority), single(595, 2, 1.0f)}, {}});
  out = run();
  ASSERT_EQ(out.singles[0].second.size(), 1u);
  EXPECT_EQ(out.singles[0].second[0].id, 1);
  EXPECT_EQ(out.bytes_sent, 600u);
  EXPECT_EQ(pm.limiter().state(), state);
}

TEST_F(EnabledFilter, MessageLargerThanTheBurstEndsThePass) {
  pm = PriorityManager(PriorityConfig{{17857ns, 100}, true});
  pm.channel_batches().push_back({a.second, {single(1, 0, 1.0f), single(200, 1, 5.0f)}, {}});
  auto out = run();
  EXPECT_TRUE(out.singles.empty());
}

TEST_F(EnabledFilter, NanPrioritiesRankLowestWithoutBreakingTheSort) {
  std::deque<SendMessage> batch;
  for (int i = 0; i < 50; ++i) batch.push_back(single(1, MessageId(i), i % 3 == 0 ? NAN : float(i)));
  pm.channel_batches().push_back({a.second, std::move(batch), {}});
  auto out = run();
  auto& got = out.singles[0].second;
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(*got.front().id, 49);
  EXPECT_EQ(*got.back().id, 0);  // NaNs last, in reverse collection order
}

TEST_F(EnabledFilter, FragmentsAppendTheirIdEachTime) {
  FragmentData f0{4, 0, 2, SharedBytes(std::vector<uint8_t>(1180))};
  FragmentData f1{4, 1, 2, SharedBytes(std::vector<uint8_t>(3))};
  pm.channel_batches().push_back({a.second, {}, {{f0, 1.0f}, {f1, 1.0f}}});
  auto out = run();
  EXPECT_EQ(sent, (std::vector<std::pair<ChannelId, MessageId>>{{a.second, 4}, {a.second, 4}}));
  EXPECT_EQ(out.fragments[0].second.size(), 2u);
}

TEST(DisabledFilter, PassesEverythingInSenderOrder) {
  ChannelRegistry reg;
  PriorityManager pm;
  FragmentData f{4, 0, 2, SharedBytes(std::vector<uint8_t>(1180))};
  pm.channel_batches().push_back({3, {single(5, 0, 1.0f), single(1, 1, 9.0f)}, {}});
  pm.channel_batches().push_back({1, {}, {{f, 1.0f}}});
  bool heard = false;
  auto out = pm.priority_filter(reg, 0ns, [&](ChannelId, MessageId) { heard = true; });
  ASSERT_EQ(out.singles.size(), 2u);
  EXPECT_EQ(out.singles[0].first, 3);
  EXPECT_EQ(*out.singles[0].second[0].id, 0);
  EXPECT_TRUE(out.singles[1].second.empty());  // a channel with fragments only
  EXPECT_EQ(out.fragments[1].second.size(), 1u);
  EXPECT_EQ(out.bytes_sent, 0u);
  EXPECT_FALSE(heard);
  EXPECT_EQ(pm.limiter().state(), 0u);
}

TEST(ChargeQuota, ChargesOnlyWhatIsLeft) {
  PriorityManager pm(PriorityConfig{{}, true});
  EXPECT_TRUE(pm.charge_quota(0, 0ns));
  EXPECT_EQ(pm.limiter().state(), 0u);
  EXPECT_TRUE(pm.charge_quota(30, 0ns));
  EXPECT_EQ(pm.limiter().state(), 30u * 17857);
}

}  // namespace
}  // namespace vumo::transport
