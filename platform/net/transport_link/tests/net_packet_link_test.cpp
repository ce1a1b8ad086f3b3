#include "vumo/netlink/net_packet_link.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "link_fixture.hpp"
#include "vumo/transport/transport.hpp"

namespace vumo::netlink::testing {
namespace {

using namespace std::chrono_literals;

// A client and a server transport over a real loopback link: reliable
// messages of every size up to several fragments arrive whole and in order.
TEST_F(LinkTest, TransportsExchangeMessagesThroughTheLink) {
  start_server(server_options());
  auto client = dial(token_for(41));
  ASSERT_TRUE(client.ok()) << client.error().reason;
  ASSERT_TRUE(wait_events(1));

  transport::ChannelRegistry registry;
  auto up = registry.add_channel("test::Up", ChannelSettings{ChannelMode::ordered_reliable(), 0ns, 1.0f},
                                 transport::ChannelDirection::ClientToServer);
  auto down = registry.add_channel("test::Down", ChannelSettings{ChannelMode::ordered_reliable(), 0ns, 1.0f},
                                   transport::ChannelDirection::ServerToClient);
  ASSERT_TRUE(up.ok() && down.ok());
  transport::Transport client_t, server_t;
  ASSERT_TRUE(client_t.add_channels(registry, transport::LinkSide::Client).ok());
  ASSERT_TRUE(server_t.add_channels(registry, transport::LinkSide::Server).ok());
  NetPacketLink client_io((*client)->link());
  NetPacketLink server_io(events[0].link);

  const std::vector<size_t> sizes = {0, 1, 1180, 1181, 5000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(
        client_t.queue_message(up->first, transport::SharedBytes(std::vector<uint8_t>(sizes[i], uint8_t(i)))).ok());
    ASSERT_TRUE(
        server_t.queue_message(down->first, transport::SharedBytes(std::vector<uint8_t>(sizes[i], uint8_t(i + 100))))
            .ok());
  }
  std::vector<std::vector<uint8_t>> at_server, at_client;
  transport::Tick tick = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] {
    ++tick;
    transport::FrameTime t{std::chrono::steady_clock::now() - start, 16ms};
    client_t.receive_pass(t, client_io.rtt(), client_io.take_received());
    server_t.receive_pass(t, server_io.rtt(), server_io.take_received());
    while (auto m = server_t.read_message(up->second)) at_server.push_back(m->bytes.to_vector());
    while (auto m = client_t.read_message(down->second)) at_client.push_back(m->bytes.to_vector());
    for (auto& p : client_t.send_pass(t, tick, registry)) client_io.send(std::move(p));
    for (auto& p : server_t.send_pass(t, tick, registry)) server_io.send(std::move(p));
    return at_server.size() >= sizes.size() && at_client.size() >= sizes.size();
  }));
  ASSERT_EQ(at_server.size(), sizes.size());
  ASSERT_EQ(at_client.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(at_server[i], std::vector<uint8_t>(sizes[i], uint8_t(i)));
    EXPECT_EQ(at_client[i], std::vector<uint8_t>(sizes[i], uint8_t(i + 100)));
  }
  EXPECT_TRUE(client_io.connected());
  (*client)->close();
  EXPECT_TRUE(eventually([&] { return !server_io.connected(); }));
  server_io.send({1, 2});  // dropped, not queued
  EXPECT_TRUE(server_io.link()->take_outgoing().empty());
}

}  // namespace
}  // namespace vumo::netlink::testing
