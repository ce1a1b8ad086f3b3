#pragma once
// The server's state on its thread: the listener, the live sessions and the
// order of a stop. Everything but request_stop() runs on the server thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vumo/base/listener_limits.hpp"
#include "vumo/base/result.hpp"
#include "vumo/http/router.hpp"
#include "vumo/http/server.hpp"

namespace vumo::http::detail {

class Session;

class ServerCore {
 public:
  ServerCore(Router router, ServerOptions options);
  ~ServerCore();

  // On the starting thread, before run().
  base::Result<boost::asio::ip::tcp::endpoint> bind(const boost::asio::ip::tcp::endpoint& endpoint);
  // The server thread's body; returns once stopped.
  void run();
  // Any thread; idempotent.
  void request_stop();

  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_; }
  // Whether the session may be closed to make room for a newcomer.
  void set_idle(uint64_t slot, bool idle) { slots_.set_evictable(slot, idle); }
  void session_ended(uint64_t slot);

 private:
  boost::asio::awaitable<void> accept_loop();
  void admit(boost::asio::ip::tcp::socket socket);
  void start_session(boost::asio::ip::tcp::socket socket, uint64_t slot);
  std::vector<Session*> live_sessions() const;
  void begin_stop();
  void after_grace(const boost::system::error_code& ec);

  // Declared first so the context, destroyed after the members below it,
  // still finds the routes while it tears down unfinished sessions.
  Router router_;
  ServerOptions options_;
  boost::asio::io_context ioc_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer grace_timer_;
  base::ConnectionSlots slots_;
  std::unordered_map<uint64_t, Session*> sessions_;  // by slot
  base::EventTally evictions_;
  base::EventTally refusals_;
  bool stopping_ = false;
  bool cancelled_ = false;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace vumo::http::detail
