#include "vumo/transport/senders.hpp"

#include <gtest/gtest.h>

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;

SharedBytes bytes(size_t n) { return SharedBytes(std::vector<uint8_t>(n, 0xAB)); }

const SingleData& single(const SendMessage& m) { return std::get<SingleData>(m.data); }

TEST(ResendDelay, IsRttTimesFactorOrTheMinimum) {
  struct Case {
    Duration rtt;
    float factor;
    Duration min;
    Duration expect;
  };
  const Case cases[] = {
      {100ms, 1.5f, 50ms, 150ms}, {10ms, 1.5f, 50ms, 50ms},
      {0ms, 1.5f, 0ms, 0ms},                                              // no estimate and no minimum: never resend
      {1s, 0.0f, 20ms, 20ms},     {Duration{3}, 1.5f, 0ms, Duration{5}},  // 4.5 ns rounds to the nearest
  };
  for (const auto& c : cases) EXPECT_EQ(resend_delay({c.min, c.factor}, c.rtt), c.expect) << c.rtt.count();
}

TEST(UnreliableSender, IdRulesPerForm) {
  UnreliableSender unordered(UnreliableSender::Form::Unordered, 0ns);
  EXPECT_EQ(*unordered.accept_message(bytes(10), 1.0f), std::nullopt);
  EXPECT_EQ(unordered.next_id(), 0);
  EXPECT_EQ(*unordered.accept_message(bytes(1181), 1.0f), MessageId(0));  // fragmented: takes an id
  EXPECT_EQ(unordered.next_id(), 1);

  UnreliableSender sequenced(UnreliableSender::Form::Sequenced, 0ns);
  EXPECT_EQ(*sequenced.accept_message(bytes(10), 1.0f), MessageId(0));
  EXPECT_EQ(*sequenced.accept_message(bytes(1180), 1.0f), MessageId(1));  // exactly one fragment: whole
  auto [singles, fragments] = sequenced.take_due();
  EXPECT_EQ(singles.size(), 2u);
  EXPECT_TRUE(fragments.empty());
}

TEST(UnreliableSender, WithAcksRegistersFragmentedMessages) {
  UnreliableSender s(UnreliableSender::Form::WithAcks, 0ns);
  ASSERT_EQ(*s.accept_message(bytes(2400), 1.0f), MessageId(0));
  ASSERT_NE(s.ack_tracker(), nullptr);
  EXPECT_TRUE(s.ack_tracker()->holds(0));
  auto [singles, fragments] = s.take_due();
  EXPECT_EQ(fragments.size(), 3u);
}

TEST(UnreliableSender, SendIntervalHoldsMessagesUntilTheTimerFinishes) {
  UnreliableSender s(UnreliableSender::Form::Unordered, 100ms);
  ASSERT_TRUE(s.accept_message(bytes(5), 1.0f).ok());
  s.tick_timer(60ms);
  EXPECT_TRUE(s.take_due().first.empty());
  ASSERT_TRUE(s.accept_message(bytes(5), 1.0f).ok());
  s.tick_timer(60ms);  // 120 ms: crossed the boundary
  EXPECT_EQ(s.take_due().first.size(), 2u);
  s.tick_timer(60ms);  // 180 ms: not crossed
  ASSERT_TRUE(s.accept_message(bytes(5), 1.0f).ok());
  EXPECT_TRUE(s.take_due().first.empty());
}

TEST(UnreliableSender, RefusesBeyondItsBound) {
  UnreliableSender s(UnreliableSender::Form::Unordered, 0ns, SenderLimits{3, 100});
  ASSERT_TRUE(s.accept_message(bytes(5), 1.0f).ok());
  EXPECT_FALSE(s.accept_message(bytes(2400), 1.0f).ok());  // three fragments do not fit
  ASSERT_TRUE(s.accept_message(bytes(1181), 1.0f).ok());   // two do
  EXPECT_FALSE(s.accept_message(bytes(1), 1.0f).ok());
  EXPECT_EQ(s.queued(), 3u);
}

class ReliableSenderTest : public ::testing::Test {
 protected:
  ReliableSender s{ReliableSettings{0ms, 1.5f}, 0ns};
};

TEST_F(ReliableSenderTest, WithoutRttAMessageGoesOutOnce) {
  ASSERT_EQ(*s.accept_message(bytes(10), 1.0f), 0);
  for (int frame = 0; frame < 5; ++frame) {
    s.update(Duration{frame * 16ms}, 16ms, 0ms);
    auto [singles, fragments] = s.collect_due_messages();
    EXPECT_EQ(singles.size(), frame == 0 ? 1u : 0u) << frame;
  }
  s.update(1s, 16ms, 100ms);  // an estimate appears; the last hand-over was at 0
  EXPECT_EQ(s.collect_due_messages().first.size(), 1u);
}

TEST_F(ReliableSenderTest, ResendsStrictlyAfterTheDelay) {
  ASSERT_TRUE(s.accept_message(bytes(10), 1.0f).ok());
  s.update(1000ms, 16ms, 100ms);
  ASSERT_EQ(s.collect_due_messages().first.size(), 1u);
  s.update(1150ms, 16ms, 100ms);  // exactly 150 ms
  EXPECT_TRUE(s.collect_due_messages().first.empty());
  s.update(1151ms, 16ms, 100ms);
  EXPECT_EQ(s.collect_due_messages().first.size(), 1u);
  s.accept_ack({0, std::nullopt});
  EXPECT_EQ(s.unacked_count(), 0u);
  s.update(2s, 16ms, 100ms);
  EXPECT_TRUE(s.collect_due_messages().first.empty());
}

TEST_F(ReliableSenderTest, PriorityAccumulatesEveryCollection) {
  ASSERT_TRUE(s.accept_message(bytes(10), 2.0f).ok());
  s.update(0ms, 16ms, 0ms);
  auto first = s.collect_due_messages().first;
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FLOAT_EQ(first[0].priority, 2.0f);
  s.collect_due_messages();
  s.collect_due_messages();
  s.update(1s, 16ms, 10ms);
  auto again = s.collect_due_messages().first;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FLOAT_EQ(again[0].priority, 8.0f);  // four collections
}

TEST_F(ReliableSenderTest, OnlyUnacknowledgedFragmentsAreResent) {
  ASSERT_TRUE(s.accept_message(bytes(3000), 1.0f).ok());  // three fragments
  s.update(0ms, 16ms, 10ms);
  ASSERT_EQ(s.collect_due_messages().second.size(), 3u);
  s.accept_ack({0, 1});
  s.accept_ack({0, 1});
  s.accept_ack({0, std::nullopt});  // wrong form: ignored
  s.update(100ms, 16ms, 10ms);
  auto resent = s.collect_due_messages().second;
  ASSERT_EQ(resent.size(), 2u);
  EXPECT_EQ(std::get<FragmentData>(resent[0].data).fragment_id, 0u);
  EXPECT_EQ(std::get<FragmentData>(resent[1].data).fragment_id, 2u);
  s.accept_ack({0, 0});
  EXPECT_TRUE(s.awaiting(0));
  s.accept_ack({0, 2});
  EXPECT_FALSE(s.awaiting(0));
}

TEST(ReliableSender, IdsWrapAndStayInSendOrder) {
  ReliableSender s(ReliableSettings{0ms, 1.5f}, 0ns, SenderLimits{16, 8});
  // Walk the counter to 65533 with acknowledged messages.
  for (int i = 0; i < 65533; ++i) {
    auto id = s.accept_message(bytes(1), 1.0f);
    ASSERT_TRUE(id.ok());
    s.accept_ack({*id, std::nullopt});
  }
  std::vector<MessageId> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(*s.accept_message(bytes(1), 1.0f));
  EXPECT_EQ(ids, (std::vector<MessageId>{65533, 65534, 65535, 0, 1}));
  s.update(0ms, 16ms, 0ms);
  auto out = s.collect_due_messages().first;
  ASSERT_EQ(out.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(single(out[i]).id, ids[i]);
  s.accept_ack({0, std::nullopt});
  EXPECT_FALSE(s.awaiting(0));
  EXPECT_TRUE(s.awaiting(65535));
}

TEST(ReliableSender, RefusesWhenUnacknowledgedIdsSpanTheBound) {
  ReliableSender s(ReliableSettings{0ms, 1.5f}, 0ns, SenderLimits{16, 4});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.accept_message(bytes(1), 1.0f).ok());
  EXPECT_FALSE(s.accept_message(bytes(1), 1.0f).ok());
  s.accept_ack({1, std::nullopt});  // the oldest (0) still waits: the span is unchanged
  EXPECT_FALSE(s.accept_message(bytes(1), 1.0f).ok());
  s.accept_ack({0, std::nullopt});
  EXPECT_TRUE(s.accept_message(bytes(1), 1.0f).ok());
  // The bound never reaches half the id space.
  ReliableSender wide(ReliableSettings{}, 0ns, SenderLimits{16, 100000});
  for (size_t i = 0; i < kMaxUnackedSpan; ++i) ASSERT_TRUE(wide.accept_message(bytes(0), 1.0f).ok());
  EXPECT_FALSE(wide.accept_message(bytes(0), 1.0f).ok());
}

TEST(ReliableSender, SendTimerGatesCollectionAndSetsTheMultiplier) {
  ReliableSender s(ReliableSettings{0ms, 1.5f}, 50ms);
  ASSERT_TRUE(s.accept_message(bytes(1), 1.0f).ok());
  s.update(25ms, 25ms, 0ms);
  EXPECT_FLOAT_EQ(s.priority_multiplier(), 2.0f);
  EXPECT_TRUE(s.collect_due_messages().first.empty());
  s.update(50ms, 25ms, 0ms);
  auto out = s.collect_due_messages().first;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].priority, 2.0f);
  s.update(50ms, 0ns, 0ms);  // a zero delta keeps the multiplier finite
  EXPECT_FLOAT_EQ(s.priority_multiplier(), 2.0f);
}

TEST(NewChannelSender, KindFollowsTheMode) {
  struct Case {
    ChannelMode mode;
    bool reliable;
    UnreliableSender::Form form;
  };
  const Case cases[] = {
      {ChannelMode::unordered_unreliable_with_acks(), false, UnreliableSender::Form::WithAcks},
      {ChannelMode::unordered_unreliable(), false, UnreliableSender::Form::Unordered},
      {ChannelMode::sequenced_unreliable(), false, UnreliableSender::Form::Sequenced},
      {ChannelMode::unordered_reliable(), true, {}},
      {ChannelMode::sequenced_reliable(), true, {}},
      {ChannelMode::ordered_reliable(), true, {}},
  };
  for (const auto& c : cases) {
    ChannelSender s = new_channel_sender({c.mode, 0ns, 1.0f});
    EXPECT_EQ(std::holds_alternative<ReliableSender>(s), c.reliable);
    if (!c.reliable) {
      EXPECT_EQ(std::get<UnreliableSender>(s).form(), c.form);
    }
  }
}

}  // namespace
}  // namespace vumo::transport
