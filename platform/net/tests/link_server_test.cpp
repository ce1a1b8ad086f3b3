#include <gtest/gtest.h>

#include <regex>

#include "link_fixture.hpp"

namespace vumo::netlink::testing {
namespace {

TEST_F(LinkTest, AdmitsAClientAndCarriesPacketsBothWays) {
  start_server(server_options());
  auto client = dial(token_for(7, key_of(1), kProtocol, "sess_seven"));
  ASSERT_TRUE(client.ok()) << client.error().reason;
  EXPECT_EQ((*client)->client_id(), 7u);
  ASSERT_TRUE(wait_events(1));
  ASSERT_EQ(events[0].kind, LinkEvent::Connected);
  auto link = events[0].link;
  EXPECT_EQ(link->client_id(), 7u);
  EXPECT_EQ(link->user_data(), pack_user_data("sess_seven").value());
  EXPECT_TRUE(link->remote_address().starts_with("127.0.0.1:"));

  ASSERT_TRUE((*client)->link()->send({1, 2, 3}));
  ASSERT_TRUE((*client)->link()->send({}));  // an empty packet is still a packet
  std::vector<std::vector<uint8_t>> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& p : link->take_received()) got.push_back(p);
    return got.size() >= 2;
  }));
  EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {}}));

  ASSERT_TRUE(link->send(std::vector<uint8_t>(1200, 9)));
  std::vector<std::vector<uint8_t>> back;
  ASSERT_TRUE(eventually([&] {
    for (auto& p : (*client)->link()->take_received()) back.push_back(p);
    return !back.empty();
  }));
  EXPECT_EQ(back[0], std::vector<uint8_t>(1200, 9));

  // Keep-alives echo each other's times, so both ends learn a round trip.
  EXPECT_TRUE(eventually([&] { return link->rtt().count() > 0 && (*client)->link()->rtt().count() > 0; }));

  (*client)->close();
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events[1].kind, LinkEvent::Disconnected);
  EXPECT_EQ(events[1].link, link);
  EXPECT_FALSE(link->connected());
  EXPECT_EQ(link->close_reason(), "disconnected by peer");
  EXPECT_FALSE(link->send({1}));
}

// Every refused first frame closes the link at once with its reason, logs
// the one line, and never admits anything.
TEST_F(LinkTest, RefusesEveryFirstFrameButAValidRequest) {
  start_server(server_options());
  auto holder = dial(token_for(5));
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(wait_events(1));

  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    bool binary;
    std::string reason;
  };
  const auto good = token_for(9);
  const std::string other_print(64, 'b');
  const Case cases[] = {
      {"garbage", {'h', 'e', 'l', 'l', 'o'}, true, "malformed connect request"},
      {"text frame", {'{', '}'}, false, "malformed connect request"},
      {"a data frame first", {4, 1, 2, 3}, true, "malformed connect request"},
      {"other protocol fingerprint", request_frame(other_print, good), true, "protocol doesn't match"},
      {"wrong key", request_frame(kFingerprint, token_for(9, key_of(2))), true, "connect token is not authentic"},
      {"other protocol id", request_frame(kFingerprint, token_for(9, key_of(1), kProtocol + 1)), true,
       "connect token is for another protocol"},
      {"expired", request_frame(kFingerprint, token_for(9, key_of(1), kProtocol, "s", -5000)), true,
       "connect token expired"},
      {"client id already connected", request_frame(kFingerprint, token_for(5)), true,
       "client id 5 is already connected"},
  };
  const std::vector<uint8_t> not_utf8 = {0xC3, 0x28};
  {
    SCOPED_TRACE("text frame that is not UTF-8");
    RawPeer peer(server->local_address());
    peer.send(not_utf8, false);
    EXPECT_FALSE(peer.read().has_value());
    EXPECT_TRUE(eventually([&] { return lines.contains("refused connect from 127.0.0.1:"); }));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(server->local_address());
    peer.send(c.frame, c.binary);
    EXPECT_FALSE(peer.read().has_value());
    EXPECT_EQ(peer.close_text, c.reason);
    const std::regex line("\\[?.*refused connect from 127\\.0\\.0\\.1:[0-9]+: " + std::regex_replace(c.reason, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&"));
    EXPECT_TRUE(eventually([&] {
      for (const auto& l : lines.snapshot())
        if (std::regex_search(l, line)) return true;
      return false;
    }));
  }
  // The same token that was refused in a text frame is admitted as a request.
  auto admitted = dial(good);
  ASSERT_TRUE(admitted.ok()) << admitted.error().reason;
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events[1].link->client_id(), 9u);
  for (const auto& l : lines.snapshot()) EXPECT_EQ(l.find("sess_"), std::string::npos) << l;
}

TEST_F(LinkTest, AClientLearnsWhyItWasRefused) {
  start_server(server_options());
  auto refused = dial(token_for(3, key_of(9)));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().refused);
  EXPECT_EQ(refused.error().reason, "connect token is not authentic");

  auto mismatch = LinkClient::connect(url, std::string(64, 'c'), token_for(3));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().reason, "protocol doesn't match");

  auto nobody = LinkClient::connect("ws://127.0.0.1:1", kFingerprint, token_for(3));
  ASSERT_FALSE(nobody.ok());
  EXPECT_FALSE(nobody.error().refused);
}

// A silent peer is timed out, and is told so with the ten disconnect frames
// before the close.
TEST_F(LinkTest, ASilentPeerTimesOutAndHearsTenDisconnects) {
  auto o = server_options();
  o.keep_alive = std::chrono::milliseconds(20);
  o.client_timeout = std::chrono::milliseconds(300);
  start_server(o);
  RawPeer peer(server->local_address());
  peer.send(request_frame(kFingerprint, token_for(11)));
  auto accept = peer.read();
  ASSERT_TRUE(accept.has_value());
  EXPECT_EQ(read_accept(*accept), 11u);

  int keep_alives = 0, disconnects = 0;
  while (auto f = peer.read()) {
    ASSERT_FALSE(f->empty());
    if (static_cast<FrameType>((*f)[0]) == FrameType::KeepAlive) ++keep_alives;
    if (static_cast<FrameType>((*f)[0]) == FrameType::Disconnect) ++disconnects;
  }
  EXPECT_GT(keep_alives, 0);
  EXPECT_EQ(disconnects, 10);
  EXPECT_EQ(peer.close_text, "timed out");
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events[1].link->close_reason(), "timed out");
}

TEST_F(LinkTest, KeepAlivesHoldAnIdleLinkOpenPastTheTimeOut) {
  auto o = server_options();
  o.keep_alive = std::chrono::milliseconds(20);
  o.client_timeout = std::chrono::milliseconds(300);
  start_server(o);
  LinkClientOptions co;
  co.keep_alive = std::chrono::milliseconds(20);
  co.timeout = std::chrono::milliseconds(300);
  auto client = dial(token_for(12), co);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(wait_events(1));
  // Several time-outs long with no data either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(events[0].link->connected()) << events[0].link->close_reason();
  EXPECT_TRUE((*client)->link()->connected());
}

TEST_F(LinkTest, AnOversizedFrameClosesTheLink) {
  auto o = server_options();
  o.limits.max_frame_bytes = 2048;
  start_server(o);
  auto client = dial(token_for(13));
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE((*client)->link()->send(std::vector<uint8_t>(1500, 1)));
  ASSERT_TRUE((*client)->link()->send(std::vector<uint8_t>(4096, 1)));
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events[1].kind, LinkEvent::Disconnected);
  EXPECT_EQ(events[1].link->close_reason(), "frame too large");
  EXPECT_EQ(events[1].link->take_received().size(), 1u);
  EXPECT_TRUE(eventually([&] { return !(*client)->link()->connected(); }));
}

// Raw TCP connections to the server that never upgrade.
std::vector<boost::asio::ip::tcp::socket> silent_sockets(boost::asio::io_context& ioc, const std::string& url, int n) {
  namespace asio = boost::asio;
  auto ep = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                    static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  std::vector<asio::ip::tcp::socket> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(ioc);
    out.back().connect(ep);
  }
  return out;
}

boost::system::error_code read_end(boost::asio::ip::tcp::socket& s) {
  char byte;
  boost::system::error_code ec;
  s.read_some(boost::asio::buffer(&byte, 1), ec);
  return ec;
}

TEST_F(LinkTest, HalfOpenLinksAboveTheCapAreClosedAsTheyArrive) {
  auto o = server_options();
  o.max_half_open = 2;
  start_server(o);
  boost::asio::io_context ioc;
  auto sockets = silent_sockets(ioc, url, 3);
  EXPECT_EQ(read_end(sockets[2]), boost::asio::error::eof);
  EXPECT_TRUE(eventually([&] { return lines.contains("refused connect from 127.0.0.1:"); }));
  EXPECT_TRUE(lines.contains("too many half-open links"));
  auto refused = dial(token_for(14));
  EXPECT_FALSE(refused.ok());

  // Once the silent ones go, there is room again.
  sockets.clear();
  EXPECT_TRUE(eventually([&] { return dial(token_for(14)).ok(); }));
}

TEST_F(LinkTest, AHandshakeThatNeverCompletesIsReaped) {
  auto o = server_options();
  o.handshake_timeout = std::chrono::milliseconds(300);
  start_server(o);
  boost::asio::io_context ioc;
  auto sockets = silent_sockets(ioc, url, 1);
  auto ec = read_end(sockets[0]);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  EXPECT_TRUE(eventually([&] { return lines.contains("reaping stale half-open link 127.0.0.1:"); }));
  // An upgraded link that never sends its request is reaped the same way.
  RawPeer peer(server->local_address());
  EXPECT_FALSE(peer.read().has_value());
  ASSERT_TRUE(wait_events(0));
  EXPECT_TRUE(events.empty());
}

TEST_F(LinkTest, ClientsAreCountedUntilTheWorldHasSeenThemLeave) {
  auto o = server_options();
  o.max_clients = 1;
  start_server(o);
  auto first = dial(token_for(21));
  ASSERT_TRUE(first.ok());
  auto second = dial(token_for(22));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().reason, "server is full");

  (*first)->close();
  // The link has ended, but until the world takes its Disconnected event
  // the slot is held.
  ASSERT_TRUE(eventually([&] { return !(*first)->link()->connected(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(wait_events(2));
  auto third = dial(token_for(22));
  EXPECT_TRUE(third.ok()) << third.error().reason;
}

TEST_F(LinkTest, StoppingTheServerDisconnectsItsClients) {
  start_server(server_options());
  auto client = dial(token_for(31));
  ASSERT_TRUE(client.ok());
  server->stop();
  EXPECT_TRUE(eventually([&] { return !(*client)->link()->connected(); }));
  EXPECT_EQ((*client)->link()->close_reason(), "disconnected by peer");
}

TEST(LinkServerStart, ReportsABindFailure) {
  LinkServerOptions o;
  auto first = LinkServer::start("127.0.0.1:0", o);
  ASSERT_TRUE(first.ok());
  auto clash = LinkServer::start((*first)->local_address(), o);
  ASSERT_FALSE(clash.ok());
  EXPECT_TRUE(clash.error().starts_with("failed to bind 127.0.0.1:")) << clash.error();
  EXPECT_FALSE(LinkServer::start("127.0.0.1:99999", o).ok());
  EXPECT_FALSE(LinkServer::start("nonsense", o).ok());
}

}  // namespace
}  // namespace vumo::netlink::testing
