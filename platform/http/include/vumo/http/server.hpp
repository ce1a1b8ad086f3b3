#pragma once
// Server: an HTTP/1.1 server on a few named threads, serving a Router.
//
//   Router router;
//   router.add(verb::get, "/healthz", handle_healthz);
//   auto server = Server::start("127.0.0.1:7777", std::move(router), {.thread_name = "vumo-webhook", .threads = 4});
//   if (!server) log.error("{}", server.error());       // "failed to bind 127.0.0.1:7777: Address already in use"
//   else log.info("listening on http://{}", (*server)->local_address());
//   ...
//   (*server)->stop();                                   // or let the Server go: its destructor stops
//
// Promises:
// - start() returns once the listener is bound (port 0 picks a free port,
//   local_address() tells which); failing to bind returns
//   "failed to bind <address>: <system error>" and leaves nothing running.
// - `threads` threads, all named `thread_name`, each running a context of its
//   own. Connections are dealt to them in turn, and a connection and
//   everything its handlers run (their waits, the work they spawn on their
//   executor) stay on its thread, so a handler's executor runs on one thread
//   as reply.hpp asks; the first thread also accepts. Handlers of different
//   connections run at the same time, so what they share must be safe to
//   share; a handler that blocks stalls the connections of its own thread
//   (and on the first, accepting).
//   A failed accept (out of descriptors, say) pauses accepting, 50 ms
//   growing to 1 s, logs the first failure of a run and the end of the run,
//   and retries; serving ends only by stop().
// - At most `max_connections` connections are open, and at most
//   `max_connections_per_address` from one peer address (with
//   `loopback_shares_total`, a loopback peer has only the total). A
//   connection past a limit closes the one that has been idle longest
//   (waiting for a request, or still sending its header) of its own address
//   when that is full, else of any address; only when none is idle is the
//   newcomer closed unanswered. A connection that has sent nothing within
//   `first_byte_timeout` is closed.
// - One session per connection, HTTP/1.1 keep-alive. Every read and every
//   write has a deadline: the header of a request (and the wait for it on an
//   idle connection) must arrive within `read_timeout`, its body within
//   another `read_timeout`, and each write must finish within
//   `write_timeout`; a connection that misses one is closed.
// - The server's own answers: no route 404 and a route without the method
//   405 (both empty, 405 with Allow); a path parameter or query string that
//   does not decode, or a malformed request, 400 in plain text; headers over
//   `header_limit` bytes 431; a body over the route's limit (or
//   `default_body_limit`) the route's own 413 answer, else "request body too
//   large"; a handler that throws 500 "internal server error" (logged, and
//   the server goes on).
// - Body limits are judged from Content-Length before any of the body is
//   read, and a refused body closes the connection; what the client sends
//   on is read and dropped for up to `linger_timeout` so that the answer
//   reaches it. "Expect: 100-continue" is answered once the body is allowed.
// - stop() stops accepting, closes idle connections and those still sending
//   a request (its header or its body: nothing of it was handled, so a
//   stalled upload never holds the stop up), lets requests in flight finish, ends event streams, and ends at once the
//   handlers' waits that asked for it (AtServerStop::kEnd, reply.hpp), on every thread; connections still open after
//   `stop_grace` are cancelled, and after twice `stop_grace` the threads are ended regardless. The destructor stops. No
//   thread outlives the Server.
//   stop() must not be called from a handler. Work that handlers spawn on
//   the server's executor (a ping task beside a stream) ends with the
//   server: once the last connection is gone it is not waited for.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/http/router.hpp"

namespace vumo::http {

struct ServerOptions {
  std::string thread_name = "vumo-http";
  size_t threads = 1;  // 0 counts as 1
  size_t header_limit = 16 * 1024;
  uint64_t default_body_limit = 2 * 1024 * 1024;
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  std::chrono::milliseconds first_byte_timeout{5000};
  std::chrono::milliseconds stop_grace{5000};
  size_t max_connections = 4096;
  size_t max_connections_per_address = 256;
  // Every local client (agents, the desktop client, a reverse proxy in
  // front) comes from loopback: a limit of their own would be a second,
  // smaller total for all of them.
  bool loopback_shares_total = true;
  // After refusing a body: how long, and how much of it, is read and dropped
  // so that the client still sees the answer.
  std::chrono::milliseconds linger_timeout{2000};
  size_t linger_max_bytes = 64 * 1024 * 1024;
  base::Log log = base::Log::discard();
};

namespace detail {
class ServerCore;
}

class Server {
 public:
  static base::Result<std::unique_ptr<Server>> start(std::string_view bind_address, Router router,
                                                     ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const boost::asio::ip::tcp::endpoint& local_endpoint() const { return local_; }
  // "127.0.0.1:54321" or "[::1]:54321".
  std::string local_address() const;

  void stop();

 private:
  Server(std::unique_ptr<detail::ServerCore> core, boost::asio::ip::tcp::endpoint local);

  std::unique_ptr<detail::ServerCore> core_;
  boost::asio::ip::tcp::endpoint local_;
  std::vector<std::jthread> threads_;
};

// Reads "host:port" / "[v6]:port" into an endpoint; host names are resolved
// (the first address wins).
base::Result<boost::asio::ip::tcp::endpoint> resolve_bind_address(std::string_view address);

}  // namespace vumo::http
