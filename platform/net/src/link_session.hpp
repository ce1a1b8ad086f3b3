#pragma once
// One established link on its network thread: a reader that hands data
// frames to the NetLink and answers keep-alives, a writer that sends what the
// world queued plus a keep-alive every interval, and a ticker that enforces
// the silence time-out and bounds how long a stuck write or a closing
// handshake may take. Server and client sessions are the same after their
// handshakes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vumo/netlink/net_link.hpp"

namespace vumo::netlink::detail {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using Clock = std::chrono::steady_clock;

// The completion token of every awaited operation on a link: errors come back
// as values, never as exceptions.
inline constexpr auto no_throw = boost::asio::as_tuple(boost::asio::use_awaitable);

struct SessionTimings {
  std::chrono::milliseconds keep_alive{100};
  std::chrono::milliseconds timeout{15000};
  int disconnect_packets = 10;
  std::chrono::milliseconds close_grace{1000};
};

// Text for a failed read or write on an established link.
std::string describe_link_error(const boost::system::error_code& ec);

class LinkSession : public std::enable_shared_from_this<LinkSession> {
 public:
  // `on_end` runs once on the network thread when the session has stopped
  // and its socket is closed.
  LinkSession(WsStream ws, std::shared_ptr<NetLink> link, SessionTimings timings,
              std::function<void(LinkSession&)> on_end);
  ~LinkSession();

  void start();
  // Ends the link (network thread only). `tell_peer`: send the disconnect
  // frames and the close handshake first.
  void shutdown(std::string reason, bool tell_peer);
  // Closes the socket now; pending reads and writes fail.
  void abort();
  const std::shared_ptr<NetLink>& link() const { return link_; }

 private:
  boost::asio::awaitable<void> reader();
  boost::asio::awaitable<void> writer();
  boost::asio::awaitable<void> ticker();
  boost::asio::awaitable<bool> write_frame(std::span<const uint8_t> prefix, std::span<const uint8_t> body);
  boost::asio::awaitable<void> say_goodbye();
  void on_frame(std::span<const uint8_t> frame);
  void on_wake();
  void task_done();
  uint64_t now_ns() const;

  WsStream ws_;
  std::shared_ptr<NetLink> link_;
  SessionTimings timings_;
  std::function<void(LinkSession&)> on_end_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer wake_timer_;
  boost::asio::steady_timer tick_timer_;
  const Clock::time_point started_ = Clock::now();
  Clock::time_point last_received_ = started_;
  std::optional<Clock::time_point> write_started_;
  std::optional<Clock::time_point> closing_since_;
  uint64_t peer_sent_ns_ = 0;  // the latest keep-alive's sent-at, echoed back
  Clock::time_point peer_sent_seen_{};
  bool keep_alive_due_ = true;
  bool tell_peer_ = false;
  bool writer_done_ = false;
  int live_tasks_ = 0;
};

}  // namespace vumo::netlink::detail
