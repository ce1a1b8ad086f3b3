#pragma once
// A link server on a free loopback port with a recording log, tokens minted
// under its key, and a raw WebSocket peer for frames a well-behaved client
// never sends.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vumo/netlink/connect_token.hpp"
#include "vumo/netlink/link_client.hpp"
#include "vumo/netlink/link_frames.hpp"
#include "vumo/netlink/link_server.hpp"
#include "wait_until.hpp"

namespace vumo::netlink::testing {

inline constexpr uint64_t kProtocol = 0x7675'6d6f'0000'0002;
inline const std::string kFingerprint(64, 'a');

inline ConnectKey key_of(uint8_t seed) {
  ConnectKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 31 + i);
  return k;
}

inline uint64_t wall_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Lines the server logged, in order; safe from the network thread.
struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  base::Log log() {
    return base::Log([this](const base::LogRecord& r) {
      std::lock_guard lk(mu);
      lines.push_back(base::log_line(r));
    });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lk(mu);
    return lines;
  }
  bool contains(std::string_view part) {
    for (const auto& l : snapshot())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// The waits are for the network thread, never a measure of speed.
inline bool eventually(const std::function<bool()>& done) {
  return vumo::testing::wait_until(done, std::chrono::seconds(10), std::chrono::milliseconds(5));
}

inline std::vector<uint8_t> token_for(uint64_t client_id, const ConnectKey& key = key_of(1),
                                      uint64_t protocol = kProtocol, std::string_view user = "sess_1",
                                      int64_t lifetime_ms = 30'000) {
  // A negative lifetime mints a token that expired that long ago.
  const uint64_t now = wall_ms();
  const uint64_t start = lifetime_ms < 0 ? now - uint64_t(-lifetime_ms) - 1000 : now;
  const uint64_t life = lifetime_ms < 0 ? 1000 : uint64_t(lifetime_ms);
  auto t = mint_connect_token(key, {protocol, client_id, 15, pack_user_data(user).value()}, start, life);
  EXPECT_TRUE(t.ok());
  return *t;
}

class LinkTest : public ::testing::Test {
 protected:
  LinkServerOptions server_options() {
    LinkServerOptions o;
    o.protocol_id = kProtocol;
    o.key = key_of(1);
    o.fingerprint = kFingerprint;
    o.log = lines.log();
    return o;
  }
  void start_server(LinkServerOptions o) {
    auto s = LinkServer::start("127.0.0.1:0", std::move(o));
    ASSERT_TRUE(s.ok()) << s.error();
    server = std::move(*s);
    url = "ws://" + server->local_address();
  }
  std::vector<LinkEvent> events;
  // Waits until the server reported `count` events in all.
  bool wait_events(size_t count) {
    return eventually([&] {
      for (auto& e : server->take_events()) events.push_back(std::move(e));
      return events.size() >= count;
    });
  }
  base::Result<std::unique_ptr<LinkClient>, ConnectFailure> dial(const std::vector<uint8_t>& token,
                                                                 LinkClientOptions o = {}) {
    return LinkClient::connect(url, kFingerprint, token, o);
  }

  LogLines lines;
  std::unique_ptr<LinkServer> server;
  std::string url;
};

// A WebSocket peer driven by hand, blocking, from the test thread.
class RawPeer {
 public:
  // `source`: the loopback address to connect from; none lets the system pick.
  explicit RawPeer(const std::string& address, const char* source = nullptr) : ws_(ioc_) {
    auto colon = address.rfind(':');
    boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address(address.substr(0, colon)),
                                          static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    auto& socket = ws_.next_layer();
    if (source) {
      socket.open(server.protocol());
      socket.bind({boost::asio::ip::make_address(source), 0});
    }
    socket.connect(server);
    ws_.handshake(address, "/");
    ws_.binary(true);
  }
  void send(const std::vector<uint8_t>& frame, bool binary = true) {
    ws_.binary(binary);
    ws_.write(boost::asio::buffer(frame));
  }
  // The next frame, or none once the server closed (reason in close_text).
  std::optional<std::vector<uint8_t>> read() {
    boost::beast::flat_buffer buf;
    boost::system::error_code ec;
    ws_.read(buf, ec);
    if (ec) {
      close_text = ws_.reason().reason.c_str();
      closed = true;
      return std::nullopt;
    }
    auto d = buf.cdata();
    return std::vector<uint8_t>(static_cast<const uint8_t*>(d.data()),
                                static_cast<const uint8_t*>(d.data()) + d.size());
  }
  std::string close_text;
  bool closed = false;

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace vumo::netlink::testing
