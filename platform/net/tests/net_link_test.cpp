#include "vumo/netlink/net_link.hpp"

#include <gtest/gtest.h>

#include "vumo/netlink/link_frames.hpp"

namespace vumo::netlink {
namespace {

TEST(NetLink, ASendQueueThatOverflowsClosesTheLinkAndWakesTheNetwork) {
  NetLink link(1, {}, "127.0.0.1:1",
               LinkLimits{.max_frame_bytes = 100, .max_received_packets = 2, .max_send_packets = 3});
  int wakes = 0;
  link.set_waker([&] { ++wakes; });
  for (uint8_t i = 0; i < 3; ++i) EXPECT_TRUE(link.send({i}));
  EXPECT_FALSE(link.send({3}));
  EXPECT_TRUE(link.close_requested());
  EXPECT_EQ(link.close_reason(), "send queue overflow");
  EXPECT_TRUE(link.take_outgoing().empty());  // nothing more goes out
  EXPECT_FALSE(link.send({4}));
  EXPECT_EQ(wakes, 4);
  // The network's own ending keeps the cause.
  EXPECT_TRUE(link.mark_closed("connection lost: eof"));
  EXPECT_EQ(link.close_reason(), "send queue overflow");
  EXPECT_FALSE(link.mark_closed("again"));
}

TEST(NetLink, AFullReceiveQueueRefusesAndKeepsWhatArrived) {
  NetLink link(1, {}, "a", LinkLimits{.max_frame_bytes = 100, .max_received_packets = 2, .max_send_packets = 3});
  EXPECT_TRUE(link.push_received({1}));
  EXPECT_TRUE(link.push_received({2}));
  EXPECT_FALSE(link.push_received({3}));
  EXPECT_EQ(link.take_received(), (std::vector<std::vector<uint8_t>>{{1}, {2}}));
  EXPECT_TRUE(link.push_received({3}));
  link.mark_closed("timed out");
  EXPECT_FALSE(link.push_received({4}));
  EXPECT_EQ(link.take_received().size(), 1u);
  EXPECT_EQ(link.close_reason(), "timed out");
}

TEST(LinkFrames, ReadOnlyTheirOwnShape) {
  std::vector<uint8_t> token(kConnectTokenBytes, 7);
  const std::string print(kFingerprintChars, 'f');
  auto req = request_frame(print, token);
  ASSERT_EQ(req.size(), kRequestFrameBytes);
  auto read = read_request(req);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fingerprint, print);
  EXPECT_TRUE(std::equal(read->token.begin(), read->token.end(), token.begin(), token.end()));
  EXPECT_EQ(read_accept(accept_frame(0x0102030405060708)), 0x0102030405060708u);
  auto k = read_keep_alive(keep_alive_frame({1, 2, 3}));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->sent_ns, 1u);
  EXPECT_EQ(k->echo_ns, 2u);
  EXPECT_EQ(k->held_ns, 3u);

  auto short_req = req;
  short_req.pop_back();
  auto long_accept = accept_frame(1);
  long_accept.push_back(0);
  const std::vector<std::vector<uint8_t>> not_requests = {{}, short_req, accept_frame(1), disconnect_frame()};
  for (const auto& f : not_requests) EXPECT_FALSE(read_request(f));
  EXPECT_FALSE(read_accept(long_accept));
  EXPECT_FALSE(read_accept(req));
  EXPECT_FALSE(read_keep_alive(accept_frame(1)));
}

}  // namespace
}  // namespace vumo::netlink
