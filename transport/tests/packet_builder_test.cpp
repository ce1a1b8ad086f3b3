#include "vumo/transport/packet_builder.hpp"

#include <gtest/gtest.h>

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;

SingleData msg(size_t len, std::optional<MessageId> id) {
  return {id, SharedBytes(std::vector<uint8_t>(len, uint8_t(len)))};
}

struct Read {
  ChannelId channel;
  MessageData data;
};

std::vector<Read> read_back(const std::vector<uint8_t>& payload, PacketHeader* header = nullptr) {
  ByteReader r{SharedBytes(payload)};
  auto h = read_packet_header(r);
  EXPECT_TRUE(h.ok());
  if (header) *header = *h;
  std::vector<Read> out;
  auto ok = read_packet_body(r, h->packet_type, [&](ChannelId c, MessageData d) -> base::Result<void> {
    out.push_back({c, std::move(d)});
    return base::Ok();
  });
  EXPECT_TRUE(ok.ok());
  return out;
}

size_t len_of(const Read& r) {
  if (auto* s = std::get_if<SingleData>(&r.data)) return s->bytes.size();
  return std::get<FragmentData>(r.data).bytes.size();
}

TEST(BuildPackets, SortsEachChannelShortestFirst) {
  PacketBuilder b;
  FilteredMessages in;
  in.singles.push_back({0, {msg(300, 0), msg(100, 1), msg(200, 2)}});
  auto packets = b.build_packets(0ns, 5, std::move(in));
  ASSERT_TRUE(packets.ok());
  ASSERT_EQ(packets->size(), 1u);
  PacketHeader h;
  auto got = read_back((*packets)[0].payload, &h);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(len_of(got[0]), 100u);
  EXPECT_EQ(len_of(got[1]), 200u);
  EXPECT_EQ(len_of(got[2]), 300u);
  EXPECT_EQ(h.tick, 5);
  EXPECT_EQ(h.packet_type, kPacketTypeData);
  EXPECT_EQ((*packets)[0].messages.size(), 3u);
}

TEST(BuildPackets, NeverExceed1200BytesAndKeepEveryMessage) {
  // A spread of sizes over three channels, ids on some.
  PacketBuilder b;
  FilteredMessages in;
  size_t total = 0;
  for (ChannelId c : {0, 1, 70}) {
    std::deque<SingleData> q;
    for (size_t i = 0; i < 60; ++i) {
      size_t len = (i * 97 + c * 13) % 1181;
      q.push_back(msg(len, i % 2 ? std::optional<MessageId>(MessageId(i)) : std::nullopt));
      ++total;
    }
    in.singles.push_back({c, std::move(q)});
  }
  auto packets = b.build_packets(0ns, 0, std::move(in));
  ASSERT_TRUE(packets.ok());
  size_t seen = 0;
  for (auto& p : *packets) {
    EXPECT_LE(p.payload.size(), kMaxPacketSize);
    seen += read_back(p.payload).size();
  }
  EXPECT_EQ(seen, total);
}

TEST(BuildPackets, BlocksHoldAtMost255Messages) {
  PacketBuilder b;
  FilteredMessages in;
  std::deque<SingleData> q;
  for (int i = 0; i < 300; ++i) q.push_back(msg(0, std::nullopt));  // 2 bytes each
  in.singles.push_back({2, std::move(q)});
  auto packets = b.build_packets(0ns, 0, std::move(in));
  ASSERT_TRUE(packets.ok());
  ASSERT_EQ(packets->size(), 1u);  // 11 + 2 blocks of headers + 600 bytes
  auto got = read_back((*packets)[0].payload);
  EXPECT_EQ(got.size(), 300u);
  // The first block's count byte says 255.
  EXPECT_EQ((*packets)[0].payload[kHeaderSize + 1], 255);
}

TEST(BuildPackets, FragmentsTravelAloneAndTheLastTakesSpareRoom) {
  PacketBuilder b;
  SharedBytes big(std::vector<uint8_t>(2400, 9));
  FilteredMessages in;
  std::deque<FragmentData> frags;
  for (auto& f : split_message(3, big)) frags.push_back(f);
  in.fragments.push_back({1, std::move(frags)});
  in.singles.push_back({0, {msg(20, 7)}});
  auto packets = b.build_packets(0ns, 0, std::move(in));
  ASSERT_TRUE(packets.ok());
  ASSERT_EQ(packets->size(), 3u);
  EXPECT_EQ(read_back((*packets)[0].payload).size(), 1u);
  EXPECT_EQ(read_back((*packets)[1].payload).size(), 1u);
  PacketHeader h;
  auto last = read_back((*packets)[2].payload, &h);
  EXPECT_EQ(h.packet_type, kPacketTypeFragment);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(std::get<FragmentData>(last[0].data).fragment_id, 2u);
  EXPECT_EQ(last[1].channel, 0);
  EXPECT_EQ((*packets)[2].messages.size(), 2u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*packets)[i].packet_id, i);
}

TEST(BuildPackets, WholeMessagesWithoutIdCarryNoMetadata) {
  PacketBuilder b;
  FilteredMessages in;
  in.singles.push_back({0, {msg(5, std::nullopt), msg(6, 1)}});
  auto packets = b.build_packets(0ns, 0, std::move(in));
  ASSERT_EQ((*packets)[0].messages.size(), 1u);
  EXPECT_EQ((*packets)[0].num_messages, 2u);
}

TEST(BuildPackets, AChannelThatDoesNotFitContinuesInTheNextPacket) {
  PacketBuilder b;
  FilteredMessages in;
  in.singles.push_back({0, {msg(1000, 1)}});
  in.singles.push_back({1, {msg(150, 2), msg(150, 3)}});
  auto packets = b.build_packets(0ns, 0, std::move(in));
  ASSERT_EQ(packets->size(), 2u);
  auto first = read_back((*packets)[0].payload);
  auto second = read_back((*packets)[1].payload);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].channel, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].channel, 1);
}

TEST(BuildPackets, RefusesAWholeMessageThatCannotFit) {
  PacketBuilder b;
  FilteredMessages in;
  in.singles.push_back({0, {msg(1190, 1)}});
  EXPECT_FALSE(b.build_packets(0ns, 0, std::move(in)).ok());
}

TEST(ReadPacketBody, Layouts) {
  auto with_header = [](uint8_t type, std::vector<uint8_t> body) {
    std::vector<uint8_t> p;
    write_packet_header({type, 0, 0xFFFF, 0, 0}, p);
    p.insert(p.end(), body.begin(), body.end());
    return p;
  };
  struct Case {
    const char* what;
    uint8_t type;
    std::vector<uint8_t> body;
    bool ok;
    size_t messages;
  };
  const Case cases[] = {
      {"header only", 0, {}, true, 0},
      {"two-byte channel id", 0, {0x40, 0x05, 1, 0, 0}, true, 1},
      {"presence byte 2 means an id", 0, {5, 1, 2, 0x12, 0x34, 1, 'x'}, true, 1},
      {"empty group then a group", 0, {1, 0, 2, 1, 0, 0}, true, 1},
      {"count larger than the messages", 0, {1, 2, 0, 0}, false, 1},
      {"group header cut after the channel", 0, {1}, false, 0},
      {"byte run past the end", 0, {1, 1, 0, 5, 'a'}, false, 0},
      {"fragment only", 1, {3, 0, 1, 0, 2, 1, 'z'}, true, 1},
      {"fragment then a group", 1, {3, 0, 1, 0, 2, 1, 'z', 4, 1, 0, 0}, true, 2},
      {"fragment cut short", 1, {3, 0, 1, 0}, false, 0},
      {"varint announcing more than is left", 0, {0xC0, 1}, false, 0},
  };
  for (const auto& c : cases) {
    auto p = with_header(c.type, c.body);
    ByteReader r{SharedBytes(p)};
    auto h = read_packet_header(r);
    ASSERT_TRUE(h.ok());
    std::vector<Read> got;
    auto res = read_packet_body(r, h->packet_type, [&](ChannelId ch, MessageData d) -> base::Result<void> {
      got.push_back({ch, std::move(d)});
      return base::Ok();
    });
    EXPECT_EQ(res.ok(), c.ok) << c.what;
    EXPECT_EQ(got.size(), c.messages) << c.what;
    if (std::string(c.what) == "two-byte channel id") {
      EXPECT_EQ(got[0].channel, 5);
    }
    if (std::string(c.what) == "presence byte 2 means an id") {
      EXPECT_EQ(std::get<SingleData>(got[0].data).id, 0x1234);
    }
  }
}

}  // namespace
}  // namespace vumo::transport
