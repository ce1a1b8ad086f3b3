#pragma once
// One connection: reads requests one after another, routes each, runs its
// handler and writes its answer (or streams its events), each read and write
// under a deadline. Lives on one of the server's threads, and is touched on
// no other.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>
#include <string>

#include "vumo/http/response.hpp"

namespace vumo::http::detail {

class ServerCore;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `slot`: the connection's place in the server's book of connections.
  Session(ServerCore& core, boost::asio::ip::tcp::socket socket, uint64_t slot);

  boost::asio::awaitable<void> run();
  boost::asio::cancellation_slot cancel_slot() { return cancel_.slot(); }
  uint64_t slot() const { return slot_; }

  // Another connection needs the room: closes this idle one.
  void close_idle() { close_socket(); }

  // The server is stopping: an idle connection, and one still sending a
  // request's body, closes now; a request in flight finishes with
  // "Connection: close", an event stream ends.
  void on_stop();
  // The grace is over: cancel whatever the session awaits and close.
  void cancel();

 private:
  enum class Phase { kIdle, kBusy, kStreaming };
  struct Exchange;

  boost::asio::awaitable<bool> serve_one();
  boost::asio::awaitable<bool> await_first_bytes();
  // False when the connection was taken out of the book for a newcomer: it
  // is closed and serves nothing more.
  bool set_phase(Phase phase);
  boost::asio::awaitable<bool> answer_read_error(boost::system::error_code ec);
  boost::asio::awaitable<bool> write_response(Response response, const Exchange& exchange);
  boost::asio::awaitable<bool> write_stream(Response response, const Exchange& exchange);
  boost::asio::awaitable<void> pump_events(EventStreamBody& body, bool chunked);
  boost::asio::awaitable<void> watch_peer();
  boost::asio::awaitable<void> discard_unread_body();
  boost::asio::awaitable<bool> write_continue(unsigned version);
  void close_socket();

  ServerCore& core_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  boost::asio::ip::tcp::endpoint peer_;
  boost::asio::cancellation_signal cancel_;
  std::weak_ptr<boost::asio::steady_timer> stream_timer_;
  uint64_t slot_;
  Phase phase_ = Phase::kIdle;
  bool heard_from_peer_ = false;
  bool unread_body_ = false;  // the connection closes with a body not read
  bool reading_body_ = false;
};

}  // namespace vumo::http::detail
