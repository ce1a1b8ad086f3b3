#include "link_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include <array>

#include "vumo/netlink/link_frames.hpp"

namespace vumo::netlink::detail {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

std::string describe_link_error(const boost::system::error_code& ec) {
  if (ec == websocket::error::closed) return "closed by peer";
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) return "frame too large";
  return "connection lost: " + ec.message();
}

LinkSession::LinkSession(WsStream ws, std::shared_ptr<NetLink> link, SessionTimings timings,
                         std::function<void(LinkSession&)> on_end)
    : ws_(std::move(ws)),
      link_(std::move(link)),
      timings_(timings),
      on_end_(std::move(on_end)),
      wake_timer_(ws_.get_executor()),
      tick_timer_(ws_.get_executor()) {}

LinkSession::~LinkSession() {
  // The world may hold the link longer than this thread lives.
  link_->set_waker({});
  link_->mark_closed("closed locally");
}

void LinkSession::start() {
  ws_.binary(true);
  boost::beast::get_lowest_layer(ws_).expires_never();
  std::weak_ptr<LinkSession> weak = weak_from_this();
  link_->set_waker([weak, exec = ws_.get_executor()] {
    asio::post(exec, [weak] {
      if (auto s = weak.lock()) s->on_wake();
    });
  });
  auto self = shared_from_this();
  live_tasks_ = 3;
  asio::co_spawn(
      ws_.get_executor(), [self]() { return self->reader(); }, asio::detached);
  asio::co_spawn(
      ws_.get_executor(), [self]() { return self->writer(); }, asio::detached);
  asio::co_spawn(
      ws_.get_executor(), [self]() { return self->ticker(); }, asio::detached);
}

uint64_t LinkSession::now_ns() const {
  // Never 0, which a keep-alive reads as "nothing to echo".
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_).count()) +
         1;
}

void LinkSession::on_wake() {
  if (closing_since_) return;
  if (link_->close_requested()) {
    shutdown(link_->close_reason(), true);
    return;
  }
  wake_timer_.cancel();
}

void LinkSession::shutdown(std::string reason, bool tell_peer) {
  if (closing_since_) return;
  closing_since_ = Clock::now();
  tell_peer_ = tell_peer && ws_.is_open();
  link_->mark_closed(std::move(reason));
  wake_timer_.cancel();
  tick_timer_.cancel();
}

void LinkSession::abort() {
  boost::system::error_code ignored;
  boost::beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  boost::beast::get_lowest_layer(ws_).close();
}

void LinkSession::on_frame(std::span<const uint8_t> frame) {
  if (frame.empty()) return shutdown("empty frame", true);
  switch (static_cast<FrameType>(frame[0])) {
    case FrameType::Data:
      if (!link_->push_received(std::vector<uint8_t>(frame.begin() + 1, frame.end())))
        shutdown("receive queue overflow", true);
      return;
    case FrameType::KeepAlive: {
      auto k = read_keep_alive(frame);
      if (!k) return shutdown("malformed keep-alive", true);
      peer_sent_ns_ = k->sent_ns;
      peer_sent_seen_ = Clock::now();
      const uint64_t now = now_ns();
      if (k->echo_ns != 0 && now > k->echo_ns && now - k->echo_ns >= k->held_ns)
        link_->set_rtt(std::chrono::nanoseconds(now - k->echo_ns - k->held_ns));
      return;
    }
    case FrameType::Disconnect:
      return shutdown("disconnected by peer", false);
    default:
      return shutdown("unexpected frame", true);
  }
}

asio::awaitable<void> LinkSession::reader() {
  while (!closing_since_) {
    buffer_.clear();
    auto [ec, n] = co_await ws_.async_read(buffer_, no_throw);
    if (closing_since_) break;
    if (ec) {
      shutdown(describe_link_error(ec), false);
      break;
    }
    last_received_ = Clock::now();
    if (!ws_.got_binary()) {
      shutdown("text frame refused", true);
      break;
    }
    auto data = buffer_.cdata();
    on_frame(std::span<const uint8_t>(static_cast<const uint8_t*>(data.data()), data.size()));
  }
  task_done();
}

asio::awaitable<bool> LinkSession::write_frame(std::span<const uint8_t> prefix, std::span<const uint8_t> body) {
  std::array<asio::const_buffer, 2> bufs{asio::buffer(prefix.data(), prefix.size()),
                                         asio::buffer(body.data(), body.size())};
  write_started_ = Clock::now();
  auto [ec, n] = co_await ws_.async_write(bufs, no_throw);
  write_started_.reset();
  if (ec) {
    shutdown(describe_link_error(ec), false);
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> LinkSession::writer() {
  static constexpr uint8_t kData[1] = {static_cast<uint8_t>(FrameType::Data)};
  while (!closing_since_) {
    if (keep_alive_due_) {
      keep_alive_due_ = false;
      KeepAlive k{now_ns(), peer_sent_ns_, 0};
      if (peer_sent_ns_ != 0)
        k.held_ns = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - peer_sent_seen_).count());
      const auto frame = keep_alive_frame(k);
      if (!co_await write_frame({}, frame)) break;
    }
    auto frames = link_->take_outgoing();
    for (const auto& f : frames) {
      if (closing_since_ || !co_await write_frame(kData, f)) break;
    }
    if (closing_since_) break;
    if (link_->close_requested()) {
      shutdown(link_->close_reason(), true);
      break;
    }
    if (frames.empty() && !keep_alive_due_) {
      wake_timer_.expires_at(Clock::time_point::max());
      co_await wake_timer_.async_wait(no_throw);
    }
  }
  if (tell_peer_) co_await say_goodbye();
  abort();
  writer_done_ = true;
  tick_timer_.cancel();
  task_done();
}

asio::awaitable<void> LinkSession::say_goodbye() {
  const auto bye = disconnect_frame();
  for (int i = 0; i < timings_.disconnect_packets; ++i) {
    auto [ec, n] = co_await ws_.async_write(asio::buffer(bye), no_throw);
    if (ec) co_return;
  }
  const std::string reason(link_->close_reason().substr(0, 120));
  co_await ws_.async_close(websocket::close_reason(websocket::close_code::normal, reason), no_throw);
}

asio::awaitable<void> LinkSession::ticker() {
  while (!writer_done_) {
    tick_timer_.expires_after(closing_since_ ? timings_.close_grace : timings_.keep_alive);
    co_await tick_timer_.async_wait(no_throw);
    if (writer_done_) break;
    const auto now = Clock::now();
    if (closing_since_) {
      // The goodbye may hang on a peer that stopped reading.
      if (now - *closing_since_ >= timings_.close_grace) abort();
      continue;
    }
    if (now - last_received_ >= timings_.timeout) {
      shutdown("timed out", true);
      continue;
    }
    if (write_started_ && now - *write_started_ >= timings_.timeout) {
      shutdown("send stalled", false);
      abort();
      continue;
    }
    keep_alive_due_ = true;
    wake_timer_.cancel();
  }
  task_done();
}

void LinkSession::task_done() {
  if (--live_tasks_ > 0) return;
  link_->set_waker({});
  link_->mark_closed("closed locally");
  if (on_end_) std::exchange(on_end_, {})(*this);
}

}  // namespace vumo::netlink::detail
