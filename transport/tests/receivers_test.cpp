#include "vumo/transport/receivers.hpp"

#include <gtest/gtest.h>

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;

ReceivedMessage whole(std::optional<MessageId> id, Tick tick = 0) {
  std::string text = id ? std::to_string(*id) : "none";
  return {SingleData{id, SharedBytes::from_string(text)}, tick};
}

ReceivedMessage fragment(MessageId id, FragmentIndex index, FragmentIndex count, Tick tick = 0) {
  size_t len = index + 1 == count ? 10 : kFragmentSize;
  return {FragmentData{id, index, count, SharedBytes(std::vector<uint8_t>(len, uint8_t(id)))}, tick};
}

template <class R>
std::vector<MessageId> read_all(R& r) {
  std::vector<MessageId> out;
  while (auto m = r.read_message()) out.push_back(m->id.value_or(0xFFFF));
  return out;
}

template <class R>
void feed(R& r, std::initializer_list<MessageId> ids) {
  for (MessageId id : ids) ASSERT_FALSE(r.buffer_recv(whole(id))) << id;
}

TEST(UnorderedUnreliableReceiver, DeliversEverythingInArrivalOrderWithoutIds) {
  UnorderedUnreliableReceiver r;
  EXPECT_FALSE(r.buffer_recv(whole(std::nullopt, 4)));
  EXPECT_FALSE(r.buffer_recv(whole(9)));
  EXPECT_FALSE(r.buffer_recv(whole(9)));
  auto first = r.read_message();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tick, 4);
  EXPECT_FALSE(first->id);
  EXPECT_EQ(first->bytes, SharedBytes::from_string("none"));
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{0xFFFF, 0xFFFF}));  // ids are not kept
}

TEST(SequencedUnreliableReceiver, DropsOlderThanNewestAndRedeliversTheNewest) {
  SequencedUnreliableReceiver r;
  feed(r, {5, 3, 5, 6});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{5, 5, 6}));
}

TEST(SequencedUnreliableReceiver, StartsFromZeroAndWraps) {
  SequencedUnreliableReceiver r;
  feed(r, {32769, 65535});
  EXPECT_TRUE(read_all(r).empty());
  feed(r, {32768});  // exactly half: newer
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{32768}));
  SequencedUnreliableReceiver w;
  feed(w, {30000, 60000, 65535, 0});
  EXPECT_EQ(read_all(w), (std::vector<MessageId>{30000, 60000, 65535, 0}));
}

TEST(SequencedUnreliableReceiver, AFragmentMovesTheNewestIdAtOnce) {
  SequencedUnreliableReceiver r;
  feed(r, {9});
  EXPECT_FALSE(r.buffer_recv(fragment(10, 0, 2)));
  EXPECT_EQ(r.newest(), 10);
  feed(r, {9});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{9}));
}

TEST(UnreliableReceivers, DiscardIncompleteMessagesAfterThreeSeconds) {
  UnorderedUnreliableReceiver r;
  r.update(10s);
  EXPECT_FALSE(r.buffer_recv(fragment(1, 0, 2)));
  r.update(12s);
  EXPECT_EQ(r.fragments().incomplete_count(), 1u);
  r.update(13s);
  EXPECT_EQ(r.fragments().incomplete_count(), 0u);

  OrderedReliableReceiver reliable;  // never by age
  EXPECT_FALSE(reliable.buffer_recv(fragment(0, 0, 2)));
  ChannelReceiver any = std::move(reliable);
  update_receiver(any, 100s);
  EXPECT_EQ(std::get<OrderedReliableReceiver>(any).fragments().incomplete_count(), 1u);
}

TEST(OrderedReliableReceiver, WaitsForGapsAndDropsDuplicates) {
  OrderedReliableReceiver r;
  feed(r, {1, 2});
  EXPECT_TRUE(read_all(r).empty());
  feed(r, {1, 0});  // the second 1 is a duplicate of a buffered id
  EXPECT_EQ(r.buffered(), 3u);
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{0, 1, 2}));
  feed(r, {0});  // already delivered
  EXPECT_TRUE(read_all(r).empty());
}

TEST(OrderedReliableReceiver, PendingIdWrapsFrom65535ToZero) {
  OrderedReliableReceiver r;
  for (uint32_t id = 0; id < 65536; ++id) {
    ASSERT_FALSE(r.buffer_recv(whole(MessageId(id))));
    ASSERT_TRUE(r.read_message());
  }
  EXPECT_EQ(r.pending(), 0);
  feed(r, {1, 65535});  // 65535 is old now
  EXPECT_EQ(r.buffered(), 1u);
  feed(r, {0});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{0, 1}));
}

TEST(OrderedReliableReceiver, ReassemblesFragmentsInOrder) {
  OrderedReliableReceiver r;
  EXPECT_FALSE(r.buffer_recv(fragment(0, 1, 2, 7)));
  feed(r, {1});
  EXPECT_TRUE(read_all(r).empty());
  EXPECT_FALSE(r.buffer_recv(fragment(0, 0, 2, 8)));
  auto m = r.read_message();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 0);
  EXPECT_EQ(m->tick, 7);
  EXPECT_EQ(m->bytes.size(), kFragmentSize + 10);
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{1}));
}

TEST(SequencedReliableReceiver, DeliversOnlyTheNewest) {
  SequencedReliableReceiver r;
  feed(r, {5, 7, 6});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{7}));
  feed(r, {7});  // a resent copy of what was delivered
  EXPECT_TRUE(read_all(r).empty());
  feed(r, {8});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{8}));
}

TEST(SequencedReliableReceiver, AFirstFragmentOfANewerMessageSupersedesACompleteOne) {
  SequencedReliableReceiver r;
  feed(r, {8});
  EXPECT_FALSE(r.buffer_recv(fragment(9, 0, 2)));
  EXPECT_TRUE(read_all(r).empty());
}

TEST(UnorderedReliableReceiver, DeliversEachOnceWithoutWaiting) {
  UnorderedReliableReceiver r;
  feed(r, {2});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{2}));
  feed(r, {2});  // a copy after it was read, before 0 and 1
  EXPECT_TRUE(read_all(r).empty());
  feed(r, {0});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{0}));
  feed(r, {1});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{1}));
  EXPECT_EQ(r.pending(), 3);
  EXPECT_EQ(r.received_ahead(), 0u);
}

TEST(UnorderedReliableReceiver, ReadsLowestFirstAcrossTheWrap) {
  UnorderedReliableReceiver r;
  for (uint32_t id = 0; id < 65534; ++id) {
    ASSERT_FALSE(r.buffer_recv(whole(MessageId(id))));
    ASSERT_TRUE(r.read_message());
  }
  feed(r, {1, 65535, 0, 65534});
  EXPECT_EQ(read_all(r), (std::vector<MessageId>{65534, 65535, 0, 1}));
}

TEST(ReliableReceivers, RefuseWholeMessagesWithoutId) {
  for (auto settings : {ChannelMode::sequenced_unreliable(), ChannelMode::unordered_reliable(),
                        ChannelMode::sequenced_reliable(), ChannelMode::ordered_reliable()}) {
    ChannelReceiver r = new_channel_receiver({settings, 0ns, 1.0f});
    auto err = buffer_recv(r, whole(std::nullopt));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "A message was received without a message ID");
    EXPECT_STREQ(err->debug_name(), "MissingMessageId");
    EXPECT_FALSE(read_message(r));
  }
}

TEST(Receivers, EveryBufferIsBounded) {
  auto budget = std::make_shared<ReassemblyBudget>();
  budget->limits.max_buffered_messages = 3;
  for (auto mode :
       {ChannelMode::unordered_unreliable(), ChannelMode::sequenced_unreliable(), ChannelMode::unordered_reliable(),
        ChannelMode::sequenced_reliable(), ChannelMode::ordered_reliable()}) {
    ChannelReceiver r = new_channel_receiver({mode, 0ns, 1.0f}, budget);
    // Ids 1..3 wait behind 0 on the ordered channel; a fourth is refused.
    for (MessageId id : {1, 2, 3}) ASSERT_FALSE(buffer_recv(r, whole(id))) << int(mode.tag);
    auto err = buffer_recv(r, whole(4));
    ASSERT_TRUE(err) << int(mode.tag);
    EXPECT_EQ(err->kind, ChannelReceiveErrorKind::BufferFull);
    if (mode.tag == ChannelModeTag::OrderedReliable) {
      // The message the others wait for still gets in, so reading can go on.
      ASSERT_FALSE(buffer_recv(r, whole(0)));
      EXPECT_EQ(read_message(r)->id, 0);
    }
  }
}

TEST(NewChannelReceiver, KindFollowsTheMode) {
  const std::pair<ChannelMode, size_t> cases[] = {
      {ChannelMode::unordered_unreliable_with_acks(), 0},
      {ChannelMode::unordered_unreliable(), 0},
      {ChannelMode::sequenced_unreliable(), 1},
      {ChannelMode::unordered_reliable(), 2},
      {ChannelMode::sequenced_reliable(), 3},
      {ChannelMode::ordered_reliable(), 4},
  };
  for (auto [mode, index] : cases) EXPECT_EQ(new_channel_receiver({mode, 0ns, 1.0f}).index(), index);
}

}  // namespace
}  // namespace vumo::transport
