#pragma once
// The server's state across its threads: one io_context per thread (each run
// by that thread alone, so a connection and everything its handlers start
// keep the one-thread promises of reply.hpp and the wakers), the listener on
// the first, the book of live sessions and the order of a stop.
//
// The book (connection slots, sessions, who is idle) is shared by the
// threads behind one mutex; a session is only ever touched on its own
// thread, so what another thread wants of it (close it for a newcomer, tell
// it of a stop) is posted there.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
  size_t threads() const { return workers_.size(); }
  // The body of thread `index` (0 accepts); returns once stopped.
  void run(size_t index);
  // Any thread; idempotent.
  void request_stop();

  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  // Whether the session may be closed to make room for a newcomer. False
  // when it has been taken out of the book for one already (it is being
  // closed, and must not begin what it was about to).
  bool set_idle(uint64_t slot, bool idle);
  void session_ended(uint64_t slot);

 private:
  struct Worker {
    boost::asio::io_context ioc{1};
    // Keeps run() going while the thread has no connection.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ioc.get_executor()};
  };
  struct Live {
    std::weak_ptr<Session> session;
    boost::asio::io_context* ioc = nullptr;
  };

  boost::asio::awaitable<void> accept_loop();
  Worker& next_worker();
  void admit(boost::asio::ip::tcp::socket socket, Worker& home);
  void start_session(boost::asio::ip::tcp::socket socket, uint64_t slot, Worker& home);
  // Runs `act` on each live session, on its own thread.
  void post_to_sessions(const std::function<void(Session&)>& act);
  void begin_stop();
  void after_grace(const boost::system::error_code& ec);
  void stop_threads();

  // Declared first so the contexts, destroyed after the members below them,
  // still find the routes while they tear down unfinished sessions.
  Router router_;
  ServerOptions options_;
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t next_worker_ = 0;  // accepting thread only
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer grace_timer_;
  std::mutex mu_;  // guards slots_, sessions_
  base::ConnectionSlots slots_;
  std::unordered_map<uint64_t, Live> sessions_;  // by slot
  base::EventTally evictions_;                   // accepting thread only
  base::EventTally refusals_;                    // accepting thread only
  bool cancelled_ = false;                       // accepting thread only
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace vumo::http::detail
