#include "vumo/transport/packet_header.hpp"

#include <gtest/gtest.h>

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;

PacketHeader from_peer(PacketId id, PacketId last_ack = 0xFFFF, uint32_t bits = 0) {
  return PacketHeader{kPacketTypeData, id, last_ack, bits, 0};
}

TEST(PacketHeader, RoundTripsElevenBigEndianBytes) {
  PacketHeader h{1, 0x1234, 0xABCD, 0x01020304, 0xBEEF};
  std::vector<uint8_t> out;
  write_packet_header(h, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 0x12, 0x34, 0xAB, 0xCD, 1, 2, 3, 4, 0xBE, 0xEF}));
  ByteReader r{SharedBytes(out)};
  auto back = read_packet_header(r);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
}

TEST(PacketHeader, ReadRefusesShortInputAndUnknownTypes) {
  std::vector<uint8_t> ten(10, 0);
  ByteReader shortr{SharedBytes(ten)};
  auto a = read_packet_header(shortr);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "failed to fill whole buffer");
  std::vector<uint8_t> bad(11, 0);
  bad[0] = 2;
  ByteReader badr{SharedBytes(bad)};
  auto b = read_packet_header(badr);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "InvalidPacketType");
}

TEST(PacketHeaderState, FirstHeaderAndFirstReceipt) {
  PacketHeaderState s;
  PacketHeader h = s.prepare_packet_header(0, 0ns, 7);
  EXPECT_EQ(h.packet_id, 0);
  EXPECT_EQ(h.last_ack_packet_id, 0xFFFF);
  EXPECT_EQ(h.ack_bitfield, 0u);
  EXPECT_EQ(h.tick, 7);
  s.process_packet_header(from_peer(40));
  h = s.prepare_packet_header(0, 0ns, 0);
  EXPECT_EQ(h.last_ack_packet_id, 40);
  EXPECT_EQ(h.ack_bitfield, 0u);
}

// Table of receipt orders and the acknowledgement fields that follow them.
TEST(PacketHeaderState, AckBitfieldAfterReceipts) {
  struct Case {
    std::vector<PacketId> received;
    PacketId last;
    uint32_t bits;
  };
  const Case cases[] = {
      {{10, 11, 13}, 13, 0b110},   {{10, 11, 13, 12}, 13, 0b111}, {{65535, 0}, 0, 0b1},  // wrap is a jump of one
      {{100, 132}, 132, 1u << 31},  // jump of 32: 100 is the oldest slot
      {{100, 133}, 133, 0},         // jump of 33: 100 left the ring
      {{100, 134}, 134, 0},         // jump of 34 clears the ring
      {{100, 101, 50}, 101, 0b1},   // far older: ring unchanged
      {{0, 32768}, 32768, 0},       // exactly half the space counts as newer
      {{5, 5, 5}, 5, 0},            // the same id again changes nothing
      {{200, 168}, 200, 1u << 31},  // 32 older: the oldest slot
      {{200, 167}, 200, 0},         // 33 older: outside the ring
  };
  for (const auto& c : cases) {
    PacketHeaderState s;
    for (PacketId id : c.received) s.process_packet_header(from_peer(id));
    PacketHeader h = s.prepare_packet_header(0, 0ns, 0);
    EXPECT_EQ(h.last_ack_packet_id, c.last) << ::testing::PrintToString(c.received);
    EXPECT_EQ(h.ack_bitfield, c.bits) << ::testing::PrintToString(c.received);
  }
}

TEST(PacketHeaderState, AcknowledgementsMovePacketsOnce) {
  PacketHeaderState s;
  for (int i = 0; i < 5; ++i) s.prepare_packet_header(0, 0ns, 0);  // ids 0..4
  s.process_packet_header(from_peer(0, 4, 0b101));                 // acks 4, 3, 1
  s.process_packet_header(from_peer(1, 4, 0b101));                 // the same again
  EXPECT_EQ(s.take_newly_acked(), (std::vector<PacketId>{4, 3, 1}));
  EXPECT_EQ(s.stats().current.acked, 3u);
  EXPECT_EQ(s.sent_not_acked().size(), 2u);
  EXPECT_TRUE(s.take_newly_acked().empty());
}

TEST(PacketHeaderState, LastAckOfFFFFAcknowledgesPacket65535) {
  PacketHeaderState s;
  for (int i = 0; i < 65536; ++i) s.prepare_packet_header(0, 0ns, 0);
  EXPECT_EQ(s.next_packet_id(), 0);  // wrapped
  s.process_acks(from_peer(0, 0xFFFF, 0));
  EXPECT_EQ(s.take_newly_acked(), (std::vector<PacketId>{65535}));
}

TEST(PacketHeaderState, LossTimeoutIsClamped) {
  PacketHeaderState s;
  const std::pair<Duration, Duration> cases[] = {{0ms, 10ms},  {5ms, 10ms}, {100ms, 150ms},
                                                 {1s, 1500ms}, {2s, 3s},    {10s, 3s}};
  for (auto [rtt, expect] : cases) EXPECT_EQ(s.loss_timeout(rtt), expect) << rtt.count();
}

TEST(PacketHeaderState, DeclaresLossByTimeout) {
  PacketHeaderState s;
  s.prepare_packet_header(0, 1000ms, 0);
  s.update_packet_state(1150ms, 100ms);  // age 150 ms: not above the time-out
  EXPECT_TRUE(s.take_lost_packets().empty());
  s.update_packet_state(1151ms, 100ms);
  EXPECT_EQ(s.take_lost_packets(), (std::vector<PacketId>{0}));
  EXPECT_EQ(s.sent_not_acked().size(), 0u);
  // A send instant in the future counts as age zero.
  s.prepare_packet_header(0, 5s, 0);
  s.update_packet_state(1s, 0ms);
  EXPECT_TRUE(s.take_lost_packets().empty());
}

TEST(PacketHeaderState, DistanceRuleBoundary) {
  // next_packet_id - id >= 10923 is lost; 10922 is kept.
  PacketHeaderState s;
  for (int i = 0; i < 10924; ++i) s.prepare_packet_header(0, 0ns, 0);  // next = 10924
  s.update_packet_state(0ns, 1s);
  EXPECT_EQ(s.take_lost_packets(), (std::vector<PacketId>{0, 1}));  // lags 10924 and 10923
  EXPECT_TRUE(s.sent_not_acked().contains(2));                      // lags 10922
}

TEST(PacketHeaderState, LossRatioKeepsItsValueWithoutTraffic) {
  PacketHeaderState s;
  s.prepare_packet_header(0, 0ns, 0);
  s.prepare_packet_header(0, 0ns, 0);
  s.update_packet_state(1s, 0ms);  // both lost, counted at the next update
  EXPECT_EQ(s.take_lost_packets().size(), 2u);
  s.update_packet_state(2s, 0ms);
  EXPECT_FLOAT_EQ(s.stats().loss_ratio, 1.0f);
  s.update_packet_state(20s, 0ms);  // window empty of sends
  EXPECT_FLOAT_EQ(s.stats().loss_ratio, 1.0f);
  EXPECT_EQ(s.stats().window_totals.sent, 0u);
}

}  // namespace
}  // namespace vumo::transport
