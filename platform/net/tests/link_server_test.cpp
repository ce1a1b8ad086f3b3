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
    const std::regex line("\\[?.*refused connect from 127\\.0\\.0\\.1:[0-9]+: " +
                          std::regex_replace(c.reason, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&"));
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
  // Several time-outs long with no data either way: what is tested is that
  // neither end closes the link meanwhile.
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

// Raw TCP connections to the server that never upgrade, from `source`.
std::vector<boost::asio::ip::tcp::socket> silent_sockets(boost::asio::io_context& ioc, const std::string& url, int n,
                                                         const char* source = "127.0.0.1") {
  namespace asio = boost::asio;
  auto ep = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                    static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  std::vector<asio::ip::tcp::socket> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(ioc);
    out.back().open(ep.protocol());
    out.back().bind({asio::ip::make_address(source), 0});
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

bool closed_by_server(boost::asio::ip::tcp::socket& s) {
  auto ec = read_end(s);
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

// Whoever holds handshakes open without finishing them loses their own
// oldest first, and a client still gets in.
TEST_F(LinkTest, AFullHalfOpenTableMakesRoomForANewcomer) {
  auto o = server_options();
  o.max_half_open = 2;
  start_server(o);
  boost::asio::io_context ioc;
  auto sockets = silent_sockets(ioc, url, 3);
  EXPECT_TRUE(closed_by_server(sockets[0]));
  EXPECT_TRUE(
      eventually([&] { return lines.contains("closed 1 half-open link(s) to make room (latest for 127.0.0.1:"); }));
  auto admitted = dial(token_for(14));
  EXPECT_TRUE(admitted.ok()) << admitted.error().reason;
  EXPECT_TRUE(closed_by_server(sockets[1]));
  EXPECT_FALSE(lines.contains("too many half-open links"));
}

TEST_F(LinkTest, OneAddressFloodingHalfOpenLinksRecyclesOnlyItsOwn) {
  auto o = server_options();
  o.max_half_open = 3;
  o.max_half_open_per_address = 2;
  start_server(o);
  // Upgraded, its connect request not yet sent: older than the whole flood.
  RawPeer waiting(server->local_address(), "127.0.0.1");
  boost::asio::io_context ioc;
  auto flood = silent_sockets(ioc, url, 4, "127.0.0.2");
  EXPECT_TRUE(closed_by_server(flood[0]));
  EXPECT_TRUE(closed_by_server(flood[1]));
  waiting.send(request_frame(kFingerprint, token_for(15)));
  auto accept = waiting.read();
  ASSERT_TRUE(accept.has_value()) << waiting.close_text;
  EXPECT_EQ(read_accept(*accept), 15u);
}

// The upgrade has a deadline of its own; the connect request has its own
// after it, so an upgraded link may take longer than the upgrade deadline.
TEST_F(LinkTest, AHandshakeThatNeverCompletesIsReaped) {
  auto o = server_options();
  o.upgrade_timeout = std::chrono::milliseconds(200);
  o.handshake_timeout = std::chrono::milliseconds(1500);
  start_server(o);
  boost::asio::io_context ioc;
  auto sockets = silent_sockets(ioc, url, 1);
  EXPECT_TRUE(closed_by_server(sockets[0]));
  EXPECT_TRUE(eventually([&] { return lines.contains("reaping stale half-open link 127.0.0.1:"); }));
  EXPECT_TRUE(lines.contains(": no upgrade request within 0 s"));

  RawPeer late(server->local_address());
  // Past the upgrade's deadline, within the handshake's: the server's clocks
  // are its own, so the wait is real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  late.send(request_frame(kFingerprint, token_for(17)));
  auto accept = late.read();
  ASSERT_TRUE(accept.has_value()) << late.close_text;
  EXPECT_EQ(read_accept(*accept), 17u);

  // An upgraded link that never sends its request is reaped too.
  RawPeer peer(server->local_address());
  while (peer.read().has_value()) {
  }
  EXPECT_TRUE(eventually([&] { return lines.contains(": no connect request within 1 s"); }));
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events.size(), 1u);
}

// A recorded upgrade and first frame sent again after the link closed open
// nothing; the first use works.
TEST_F(LinkTest, AConnectTokenOpensOneLinkOnly) {
  start_server(server_options());
  const auto token = token_for(16);
  {
    RawPeer first(server->local_address());
    first.send(request_frame(kFingerprint, token));
    auto accept = first.read();
    ASSERT_TRUE(accept.has_value()) << first.close_text;
    EXPECT_EQ(read_accept(*accept), 16u);
  }
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events[1].kind, LinkEvent::Disconnected);

  RawPeer replay(server->local_address());
  replay.send(request_frame(kFingerprint, token));
  EXPECT_FALSE(replay.read().has_value());
  EXPECT_EQ(replay.close_text, "connect token was already used");
  EXPECT_TRUE(eventually([&] {
    for (const auto& l : lines.snapshot())
      if (l.find("refused connect from 127.0.0.1:") != std::string::npos &&
          l.find(": connect token was already used") != std::string::npos)
        return true;
    return false;
  }));
  auto fresh = dial(token_for(16));
  EXPECT_TRUE(fresh.ok()) << fresh.error().reason;
}

// A server with a run key of its own: the tokens of its earlier run (another
// run key) open nothing, spent or not, while its own and those minted under
// the lasting key still do, and a refusal tells an expired token of its own.
TEST_F(LinkTest, ARunKeyRefusesTheTokensOfAnEarlierRun) {
  auto o = server_options();
  o.run_key = key_of(3);
  start_server(o);
  struct Case {
    const char* name;
    std::vector<uint8_t> token;
    std::string refusal;  // empty: admitted
  };
  const Case cases[] = {
      {"this run's", token_for(41, key_of(3)), ""},
      {"the lasting key's", token_for(42, key_of(1)), ""},
      {"an earlier run's", token_for(43, key_of(4)), "connect token is not authentic"},
      {"this run's, expired", token_for(44, key_of(3), kProtocol, "s", -5000), "connect token expired"},
      {"the lasting key's, expired", token_for(45, key_of(1), kProtocol, "s", -5000), "connect token expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = dial(c.token);
    if (c.refusal.empty()) {
      EXPECT_TRUE(client.ok()) << client.error().reason;
    } else {
      ASSERT_FALSE(client.ok());
      EXPECT_EQ(client.error().reason, c.refusal);
    }
  }
}

TEST_F(LinkTest, ClientsAreCountedUntilTheWorldHasSeenThemLeave) {
  auto o = server_options();
  o.max_clients = 1;
  start_server(o);
  auto first = dial(token_for(21));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(wait_events(1));  // its Connected event
  auto second = dial(token_for(22));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().reason, "server is full");

  (*first)->close();
  // The link has ended on the server's side too, but until the world takes
  // its Disconnected event the slot is held.
  ASSERT_TRUE(eventually([&] { return !events[0].link->connected(); }));
  auto while_held = dial(token_for(22));
  ASSERT_FALSE(while_held.ok());
  EXPECT_EQ(while_held.error().reason, "server is full");
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events[1].kind, LinkEvent::Disconnected);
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
