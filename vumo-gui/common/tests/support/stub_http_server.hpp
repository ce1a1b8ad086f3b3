#pragma once
// A scriptable stand-in HTTP server for the client's tests, on the project's
// own server pieces: routes (method and path) answer scripted replies, which
// may be held back for a while (a stalled server), or replies a function
// makes from the request; every request is logged. Loopback, port chosen by
// the system.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vumo/http/server.hpp"

namespace vumo::gui::testing {

struct StubReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // held this long before answering
};

struct StubSeen {
  std::string method;
  std::string path;                            // raw, not percent-decoded
  std::map<std::string, std::string> headers;  // as sent
  std::string query;                           // raw, after the "?"
  std::string body;
};

using StubHandler = std::function<StubReply(const StubSeen&)>;

class StubHttpServer {
 public:
  StubHttpServer() : state_(std::make_shared<State>()) {}
  ~StubHttpServer() { stop(); }
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  void on(const std::string& method, const std::string& path, StubReply reply) {
    std::lock_guard lock(state_->mu);
    state_->routes[method + " " + path] = [reply = std::move(reply)](const StubSeen&) { return reply; };
  }
  // The reply is made from each request, under the server's lock.
  void on_call(const std::string& method, const std::string& path, StubHandler handler) {
    std::lock_guard lock(state_->mu);
    state_->routes[method + " " + path] = std::move(handler);
  }

  // Starts serving; the routes may still change afterwards.
  void start() {
    http::Router router;
    (void)router.add_any("/*path", [state = state_](http::Request req) -> boost::asio::awaitable<http::Response> {
      StubReply reply{404, "", std::chrono::milliseconds(0)};
      {
        std::lock_guard lock(state->mu);
        StubSeen seen{req.method_text, req.path, {}, req.query_raw, req.body};
        for (const auto& h : req.headers) seen.headers[std::string(h.name_string())] = std::string(h.value());
        auto it = state->routes.find(req.method_text + " " + req.path);
        if (it != state->routes.end()) reply = it->second(seen);
        state->seen.push_back(std::move(seen));
      }
      if (reply.delay.count() > 0) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      co_return http::json_response(static_cast<http::status>(reply.status), std::move(reply.body));
    });
    http::ServerOptions options;
    options.thread_name = "gui-test-stub";
    options.stop_grace = std::chrono::milliseconds(200);
    auto server = http::Server::start("127.0.0.1:0", std::move(router), options);
    if (server) server_ = std::move(*server);
  }

  void stop() {
    if (server_) server_->stop();
    server_.reset();
  }

  bool running() const { return server_ != nullptr; }
  std::string url() const { return "http://" + server_->local_address(); }

  std::vector<StubSeen> seen() const {
    std::lock_guard lock(state_->mu);
    return state_->seen;
  }
  size_t count(const std::string& method, const std::string& path) const {
    size_t n = 0;
    for (const auto& s : seen()) n += (s.method == method && s.path == path) ? 1 : 0;
    return n;
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, StubHandler> routes;
    std::vector<StubSeen> seen;
  };
  std::shared_ptr<State> state_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace vumo::gui::testing
