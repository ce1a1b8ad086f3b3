#include "vumo/transport/transport.hpp"

#include <gtest/gtest.h>

#include "transport_fixture.hpp"

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;
using testing::LinkedPair;

SharedBytes bytes(size_t n, uint8_t fill = 1) { return SharedBytes(std::vector<uint8_t>(n, fill)); }

// For tests that provoke errors on purpose.
const base::Log kQuiet = base::Log::discard();

// One channel per mode, client to server, plus one server-to-client channel.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acks = add("t::Acks", ChannelMode::unordered_unreliable_with_acks());
    plain = add("t::Plain", ChannelMode::unordered_unreliable());
    seq = add("t::Seq", ChannelMode::sequenced_unreliable());
    unord = add("t::Unordered", ChannelMode::unordered_reliable({0ms, 1.5f}));
    seqrel = add("t::SeqRel", ChannelMode::sequenced_reliable({0ms, 1.5f}));
    ordered = add("t::Ordered", ChannelMode::ordered_reliable({0ms, 1.5f}));
    down = *reg.add_channel("t::Down", {ChannelMode::ordered_reliable({0ms, 1.5f}), 0ns, 1.0f},
                            ChannelDirection::ServerToClient);
  }
  std::pair<ChannelKind, ChannelId> add(const char* name, ChannelMode mode) {
    return *reg.add_channel(name, {mode, 0ns, 1.0f}, ChannelDirection::ClientToServer);
  }
  std::vector<size_t> drain(Transport& t, ChannelId id) {
    std::vector<size_t> sizes;
    while (auto m = t.read_message(id)) sizes.push_back(m->bytes.size());
    return sizes;
  }

  ChannelRegistry reg;
  std::pair<ChannelKind, ChannelId> acks, plain, seq, unord, seqrel, ordered, down;
};

TEST_F(TransportTest, ChannelsFollowTheirDirection) {
  LinkedPair pair(reg);
  EXPECT_NE(pair.client.sender_entry(ordered.first), nullptr);
  EXPECT_EQ(pair.client.sender_entry(down.first), nullptr);
  EXPECT_TRUE(pair.client.receivers().count(down.second));
  EXPECT_FALSE(pair.client.receivers().count(ordered.second));
  EXPECT_NE(pair.server.sender_entry(down.first), nullptr);
  EXPECT_TRUE(pair.server.receivers().count(ordered.second));
  SenderEntry* e = pair.client.sender_entry(ordered.first);
  EXPECT_TRUE(e->acked_ids.empty() && e->lost_ids.empty() && e->sent_ids.empty());
  EXPECT_EQ(e->channel_name, "t::Ordered");
}

TEST_F(TransportTest, DeliversAcrossTheLinkAndReportsAcks) {
  LinkedPair pair(reg);
  auto id = pair.client.send_to_channel(ordered.first, bytes(3000));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, MessageId(0));
  ASSERT_TRUE(pair.client.queue_message(ordered.first, bytes(10)).ok());
  pair.frame();  // sent
  pair.frame();  // received; the server answers with an acknowledgement
  EXPECT_EQ(drain(pair.server, ordered.second), (std::vector<size_t>{3000, 10}));
  pair.frame();  // the client reads the acknowledgement
  auto& acked = pair.client.sender_entry(ordered.first)->acked_ids;
  EXPECT_EQ(acked, (std::vector<MessageId>{1, 0}));
  EXPECT_EQ(pair.client.packets_awaiting_ack(), 0u);
  EXPECT_EQ(pair.client.fragmented_awaiting_ack(), 0u);
  // Acknowledgement-only packets do not ask for acknowledgements themselves.
  uint64_t sent = pair.server.stats().packets_sent;
  for (int i = 0; i < 5; ++i) pair.frame();
  EXPECT_EQ(pair.server.stats().packets_sent, sent);
}

TEST_F(TransportTest, ABurstOfPacketsIsAcknowledgedInFull) {
  LinkedPair pair(reg);
  // 100 fragments: 100 packets in one pass, more than one header can acknowledge.
  ASSERT_TRUE(pair.client.send_to_channel(ordered.first, bytes(100 * kFragmentSize)).ok());
  auto burst = pair.client.send_pass({16ms, 16ms}, 0, reg);
  ASSERT_EQ(burst.size(), 100u);
  std::vector<SharedBytes> in;
  for (auto& p : burst) in.emplace_back(std::move(p));
  pair.server.receive_pass({32ms, 16ms}, 50ms, std::move(in));
  auto replies = pair.server.send_pass({32ms, 16ms}, 0, reg);
  EXPECT_EQ(replies.size(), 4u);  // after 32, 64 and 96 packets, and one for the last four
  std::vector<SharedBytes> back;
  for (auto& p : replies) back.emplace_back(std::move(p));
  pair.client.receive_pass({48ms, 16ms}, 50ms, std::move(back));
  EXPECT_EQ(pair.client.sender_entry(ordered.first)->acked_ids, (std::vector<MessageId>{0}));
  EXPECT_EQ(pair.client.packets_awaiting_ack(), 0u);
  EXPECT_EQ(drain(pair.server, ordered.second), (std::vector<size_t>{100 * kFragmentSize}));
}

// A frame that runs late finds the peer's acknowledgements already waiting;
// the packets they acknowledge arrived and must not be reported lost for
// their age. Without an acknowledgement the late frame still reports them.
TEST_F(TransportTest, ALateFrameReadsWaitingAcksBeforeJudgingLosses) {
  struct Case {
    const char* name;
    std::pair<ChannelKind, ChannelId> channel;
    bool ack_arrives;
  };
  const Case cases[] = {
      {"unreliable with acks", acks, true},
      {"ordered reliable", ordered, true},
      {"unreliable with acks, no ack", acks, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedPair pair(reg);
    ASSERT_TRUE(pair.client.send_to_channel(c.channel.first, bytes(10)).ok());
    std::vector<SharedBytes> out;
    for (auto& p : pair.client.send_pass({16ms, 16ms}, 0, reg)) out.emplace_back(std::move(p));
    ASSERT_EQ(out.size(), 1u);
    pair.server.receive_pass({32ms, 16ms}, 50ms, std::move(out));
    std::vector<SharedBytes> back;
    for (auto& p : pair.server.send_pass({32ms, 16ms}, 0, reg)) back.emplace_back(std::move(p));
    ASSERT_FALSE(back.empty());
    if (!c.ack_arrives) back.clear();

    // Far beyond any loss time-out for a 50 ms round trip.
    pair.client.receive_pass({16ms + 5s, 5s}, 50ms, std::move(back));
    const SenderEntry* e = pair.client.sender_entry(c.channel.first);
    if (c.ack_arrives) {
      EXPECT_EQ(e->acked_ids, (std::vector<MessageId>{0}));
      EXPECT_TRUE(e->lost_ids.empty());
    } else {
      EXPECT_TRUE(e->acked_ids.empty());
      EXPECT_EQ(e->lost_ids, (std::vector<MessageId>{0}));
    }
    EXPECT_EQ(pair.client.packets_awaiting_ack(), 0u);
  }
}

TEST_F(TransportTest, RefusesMessagesThePeerCouldNotTake) {
  TransportLimits limits;
  limits.receive.max_message_size = 5000;
  Transport t(PriorityConfig{}, limits, kQuiet);
  ASSERT_TRUE(t.add_channels(reg, LinkSide::Client).ok());
  EXPECT_TRUE(t.send_to_channel(ordered.first, bytes(5000)).ok());
  auto r = t.send_to_channel(ordered.first, bytes(5001));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportErrorKind::MessageTooLarge);
  // Through the queue: reported and dropped; the message behind it goes on.
  ASSERT_TRUE(t.queue_message(ordered.first, bytes(6000)).ok());
  ASSERT_TRUE(t.queue_message(ordered.first, bytes(10)).ok());
  auto packets = t.send_pass({16ms, 16ms}, 0, reg);
  EXPECT_EQ(t.stats().send_errors, 1u);
  EXPECT_EQ(t.send_queue_size(), 0u);
  EXPECT_EQ(packets.size(), 5u);  // the 5000 bytes in five fragments; the short one rides with the last
}

TEST(FragmentsFit, DependOnChannelIdAndFragmentCount) {
  EXPECT_TRUE(fragments_fit(0, 63 * kFragmentSize));
  EXPECT_TRUE(fragments_fit(63, 16383 * kFragmentSize));
  EXPECT_FALSE(fragments_fit(63, 16384 * kFragmentSize));  // the count takes four bytes
  EXPECT_TRUE(fragments_fit(64, 64 * kFragmentSize));      // two-byte channel id, one-byte index
  EXPECT_FALSE(fragments_fit(64, 65 * kFragmentSize));
  EXPECT_TRUE(fragments_fit(16000, kFragmentSize));  // whole messages always fit
}

TEST_F(TransportTest, UnknownChannelsAreReported) {
  Transport t;
  ChannelKind ghost = ChannelKind::of_name("ghost");
  auto r = t.send_to_channel(ghost, bytes(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportErrorKind::ChannelNotFound);
  EXPECT_EQ(r.error().text(), "channel " + ghost.to_string() + " was not found");
}

TEST_F(TransportTest, AQueuedMessageWithoutSenderHoldsBackTheRestForOnePass) {
  LinkedPair pair(reg, 1, {}, {}, 50ms, kQuiet);
  ASSERT_TRUE(pair.client.queue_message(ChannelKind::of_name("ghost"), bytes(1)).ok());
  ASSERT_TRUE(pair.client.queue_message(ordered.first, bytes(2)).ok());
  pair.frame();
  EXPECT_EQ(pair.client.stats().send_errors, 1u);
  EXPECT_EQ(pair.client.send_queue_size(), 1u);
  pair.frame();
  pair.frame();
  EXPECT_EQ(drain(pair.server, ordered.second), (std::vector<size_t>{2}));
}

TEST_F(TransportTest, FragmentedMessageWithAcksIsAckedOnlyWhenEveryFragmentIs) {
  LinkedPair pair(reg);
  ASSERT_TRUE(pair.client.send_to_channel(acks.first, bytes(3000)).ok());
  FrameTime t{16ms, 16ms};
  auto packets = pair.client.send_pass(t, 0, reg);
  ASSERT_EQ(packets.size(), 3u);
  // The server gets the three fragments; its replies acknowledge them one at a time.
  for (size_t i = 0; i < 3; ++i) {
    pair.server.receive_pass(t, 50ms, {SharedBytes(packets[i])});
    auto reply = pair.server.send_pass(t, 0, reg);
    ASSERT_EQ(reply.size(), 1u);
    pair.client.receive_pass(t, 50ms, {SharedBytes(reply[0])});
    auto& acked = pair.client.sender_entry(acks.first)->acked_ids;
    EXPECT_EQ(acked.size(), i == 2 ? 1u : 0u) << i;
  }
  EXPECT_EQ(drain(pair.server, acks.second), (std::vector<size_t>{3000}));
}

TEST_F(TransportTest, ALostFragmentReportsTheMessageLostAndNeverAcked) {
  LinkedPair pair(reg);
  ASSERT_TRUE(pair.client.send_to_channel(acks.first, bytes(3000)).ok());
  auto packets = pair.client.send_pass({0ms, 16ms}, 0, reg);
  ASSERT_EQ(packets.size(), 3u);
  pair.client.receive_pass({1s, 16ms}, 50ms, {});  // all three time out
  auto& e = *pair.client.sender_entry(acks.first);
  EXPECT_EQ(e.lost_ids, (std::vector<MessageId>{0, 0, 0}));
  EXPECT_EQ(pair.client.fragmented_awaiting_ack(), 0u);
  EXPECT_TRUE(e.acked_ids.empty());
}

TEST_F(TransportTest, UnorderedUnreliableMessagesAreNeverTracked) {
  LinkedPair pair(reg);
  ASSERT_TRUE(pair.client.send_to_channel(plain.first, bytes(10)).ok());
  pair.frame();
  EXPECT_EQ(pair.client.packets_awaiting_ack(), 0u);
  for (int i = 0; i < 100; ++i) pair.frame();
  auto& e = *pair.client.sender_entry(plain.first);
  EXPECT_TRUE(e.acked_ids.empty());
  EXPECT_TRUE(e.lost_ids.empty());
}

TEST_F(TransportTest, ResetStartsOverWithTheSameChannels) {
  LinkedPair pair(reg);
  auto producer = pair.client.send_queue_sender();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pair.client.send_to_channel(ordered.first, bytes(5)).ok());
  pair.frame();
  pair.frame();
  ASSERT_TRUE(producer.send(ordered.first, bytes(1)).ok());
  pair.client.reset(reg);
  pair.server.reset(reg);
  EXPECT_EQ(pair.client.send_queue_size(), 0u);
  auto refused = producer.send(ordered.first, bytes(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "error sending data: sending on a disconnected channel");
  EXPECT_EQ(pair.server.read_message(ordered.second), std::nullopt);  // buffered messages dropped

  auto id = pair.client.send_to_channel(ordered.first, bytes(5));
  EXPECT_EQ(*id, MessageId(0));
  auto packets = pair.client.send_pass({10s, 16ms}, 0, reg);
  ASSERT_EQ(packets.size(), 1u);
  ByteReader r{SharedBytes(packets[0])};
  auto h = read_packet_header(r);
  EXPECT_EQ(h->packet_id, 0);
  EXPECT_EQ(h->last_ack_packet_id, 0xFFFF);
  EXPECT_EQ(h->ack_bitfield, 0u);
  EXPECT_EQ(pair.client.priority_config().enabled, false);
  EXPECT_EQ(pair.client.fragmented_awaiting_ack(), 0u);
}

TEST_F(TransportTest, AMalformedPacketIsCountedAndItsFrameDiscardedWithoutAck) {
  int errors = 0;
  base::Log counting(
      [&](const base::LogRecord& r) {
        if (r.level == base::LogLevel::Error && r.tag == "transport" &&
            r.text.rfind("Error processing packet: ", 0) == 0)
          ++errors;
      },
      base::LogLevel::Error);
  LinkedPair pair(reg, 1, {}, {}, 50ms, counting);
  ASSERT_TRUE(pair.client.send_to_channel(ordered.first, bytes(5)).ok());
  auto good = pair.client.send_pass({0ms, 16ms}, 0, reg);
  ASSERT_EQ(good.size(), 1u);
  std::vector<uint8_t> cut(good[0].begin(), good[0].end() - 2);  // body cut short
  std::vector<Tick> ticks;
  pair.server.receive_pass({16ms, 16ms}, 50ms, {SharedBytes(cut), SharedBytes(good[0])},
                           [&](Tick t) { ticks.push_back(t); });
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(ticks.size(), 1u);  // the cut packet still counted as received
  EXPECT_EQ(pair.server.stats().packets_rejected, 1u);
  EXPECT_EQ(pair.server.stats().packets_discarded, 1u);
  EXPECT_FALSE(pair.server.packet_builder().header().last_received_packet_id());  // not acknowledged
  // The next frame's packets are read normally.
  pair.server.receive_pass({32ms, 16ms}, 50ms, {SharedBytes(good[0])});
  EXPECT_EQ(drain(pair.server, ordered.second), (std::vector<size_t>{5}));
}

TEST_F(TransportTest, APacketForAChannelWithoutReceiverIsRefused) {
  LinkedPair pair(reg);
  ASSERT_TRUE(pair.server.send_to_channel(down.first, bytes(2000)).ok());
  auto packets = pair.server.send_pass({0ms, 16ms}, 0, reg);
  // The client's peer is another client: it has no receiver for its own upward channels.
  Transport other(PriorityConfig{}, TransportLimits{}, kQuiet);
  ASSERT_TRUE(other.add_channels(reg, LinkSide::Server).ok());
  other.receive_pass({0ms, 16ms}, 0ms, {SharedBytes(packets[0])});
  EXPECT_EQ(other.stats().packets_rejected, 1u);
}

TEST_F(TransportTest, ARefusedPacketIsResentAndDeliveredLater) {
  TransportLimits tight;
  tight.receive.max_buffered_messages = 2;
  LinkedPair pair(reg, 1, {}, tight, 50ms, kQuiet);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pair.client.queue_message(unord.first, bytes(1 + i)).ok());
  pair.frame();
  pair.frame();  // the server takes two; the packet is refused at the third
  EXPECT_EQ(pair.server.stats().packets_rejected, 1u);
  std::vector<size_t> got = drain(pair.server, unord.second);
  for (int i = 0; i < 20 && got.size() < 4; ++i) {
    pair.frame();
    for (size_t s : drain(pair.server, unord.second)) got.push_back(s);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<size_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vumo::transport
