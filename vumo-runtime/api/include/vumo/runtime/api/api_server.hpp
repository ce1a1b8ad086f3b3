#pragma once
// The engine's HTTP API server: the route table, the state every handler is
// given, the common error answers and the one way a handler waits for the
// engine's answer.
//
//   auto server = start_api_server(bind, api_context, readiness, std::nullopt, {.log = log});
//   if (!server) log.error(...);  // "failed to bind 127.0.0.1:7777: Address already in use"
//   else log.info("listening on http://{}", server->local_address());
//
// Everything runs on a few threads named "vumo-webhook" (ApiServerOptions::
// threads; each connection stays on one of them). Handlers never touch
// the ECS world: what needs the board crosses a request channel with a
// one-shot reply (await_engine_reply), what the engine publishes is read from
// ApiContext's snapshots. A request without credentials never maps to an
// owner.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/base/log.hpp"
#include "vumo/base/oneshot.hpp"
#include "vumo/base/result.hpp"
#include "vumo/http/reply.hpp"
#include "vumo/http/response.hpp"
#include "vumo/http/router.hpp"
#include "vumo/http/server.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/runtime/api/api_context.hpp"
#include "vumo/runtime/api/engine_readiness.hpp"
#include "vumo/runtime/api/store_future.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::runtime::api {

inline constexpr std::chrono::seconds kReplyTimeout{30};
inline constexpr const char* kApiThreadName = "vumo-webhook";
// Connect tokens handed out by GET /api/v1/connect-info are short-lived; they
// carry the links' own silence limit (net::kLinkClientTimeout).
inline constexpr uint64_t kConnectTokenLifetimeMs = 30'000;

// Voice rooms, for the room-token route; absent while comms are off.
struct CommsSettings {
  std::string relay_url;
};

// What every handler receives.
struct ApiServerState {
  std::optional<CommsSettings> comms;
  std::chrono::steady_clock::duration reply_timeout = kReplyTimeout;
  // Absent when the admin key is empty: every family answers its "not enabled" text.
  std::shared_ptr<ApiContext> api;
  // The engine's stage (starting, replaying its chain, ready); absent reads as ready.
  std::shared_ptr<EngineReadiness> readiness;
  // Where "[VUMO] ..." lines of the handlers go (standard error in the engine).
  base::Log log = base::Log::discard();
};

// {"error": text} with the status.
http::Response error_answer(http::status code, std::string_view text);
// Any JSON value, members in ascending byte order of their names.
http::Response json_answer(http::status code, const nlohmann::json& body);
// For failures an operator must find in the logs: a fresh "inc_" id joins the
// client's answer {"code", "error", "incident"} to the logged line, which
// alone carries `detail`.
http::Response incident_answer(const ApiServerState& state, http::status code, sink::EventCode event,
                               std::string_view route, std::string_view public_text, std::string_view detail);

inline constexpr std::string_view kShuttingDownText = "engine is shutting down";

// Puts `wrap(reply_sender)` into the family's channel and waits for the
// engine's answer until the state's reply time-out: the reply, or the answer
// to give instead (503 with the family's inbox text when the channel is
// closed, 500 "engine dropped reply channel", 504 "engine timed out", and
// 503 "engine is shutting down" at once when the server stops meanwhile:
// the engine has stopped taking work by then and will not answer).
template <class Reply, class Request, class Wrap>
boost::asio::awaitable<std::variant<Reply, http::Response>> await_engine_reply(const ApiServerState& state,
                                                                               const base::Sender<Request>& channel,
                                                                               Wrap wrap, std::string_view inbox_text) {
  auto deadline = http::deadline_after(state.reply_timeout);
  auto [tx, rx] = base::make_reply<Reply>();
  if (!channel.send(wrap(std::move(tx)))) {
    co_return error_answer(http::status::service_unavailable, inbox_text);
  }
  auto got = co_await http::await_reply(std::move(rx), deadline, http::AtServerStop::kEnd);
  switch (got.status) {
    case base::ReplyStatus::kValue:
      co_return std::move(*got.value);
    case base::ReplyStatus::kDropped:
      co_return error_answer(http::status::internal_server_error, "engine dropped reply channel");
    case base::ReplyStatus::kTimedOut:
      break;
  }
  if (got.server_stopping) co_return error_answer(http::status::service_unavailable, kShuttingDownText);
  co_return error_answer(http::status::gateway_timeout, "engine timed out");
}

// What a read of the board does while the engine starts or replays its
// chain, whose board is not yet the whole board: it waits until the engine
// is ready, at most the state's reply time-out. Nothing once ready (at once
// without a readiness), else the answer to give instead: 503 with
// Retry-After and the stage's text ("engine is starting", "engine is
// replaying its chain"), or "engine is shutting down" when the server stops.
boost::asio::awaitable<std::optional<http::Response>> await_board_ready(const ApiServerState& state);

// Waits for a store task without blocking the server's threads and resumes on
// it: the task's result, or its "task was dropped" failure (also when the
// server stops while waiting).
template <class T>
boost::asio::awaitable<base::Result<T>> await_store(StoreFuture<T> future) {
  // Named values only inside co_await: GCC 12 can destroy a temporary of the
  // awaited expression twice.
  auto receiver = future.release_receiver();
  const auto no_deadline = std::chrono::steady_clock::time_point::max();
  auto got = co_await http::await_reply(std::move(receiver), no_deadline);
  if (got.status == base::ReplyStatus::kValue) co_return std::move(*got.value);
  co_return future.dropped();
}

// The route table, in registration order.
base::Result<http::Router> build_api_routes(std::shared_ptr<const ApiServerState> state);

struct ApiServerOptions {
  base::Log log = base::Log::discard();
  std::chrono::steady_clock::duration reply_timeout = kReplyTimeout;  // shortened in tests only
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  size_t max_connections = http::ServerOptions{}.max_connections;
  size_t max_connections_per_address = http::ServerOptions{}.max_connections_per_address;
  size_t threads = 1;
  // How long a stop lets requests in flight finish before it cancels them;
  // the threads end by twice this.
  std::chrono::milliseconds stop_grace = http::ServerOptions{}.stop_grace;
};

// The running server; kept by the engine for the life of the process and
// stopped first at shutdown.
class ApiServerHandle {
 public:
  explicit ApiServerHandle(std::unique_ptr<http::Server> server) : server_(std::move(server)) {}
  std::string local_address() const { return server_->local_address(); }
  uint16_t port() const { return server_->local_endpoint().port(); }
  // Stops taking requests and joins the server's threads.
  void stop() { server_->stop(); }

 private:
  std::unique_ptr<http::Server> server_;
};

// Binds (blocking until bound) and serves on the "vumo-webhook" threads.
// Fails with "failed to bind <address>: <system error>".
base::Result<std::shared_ptr<ApiServerHandle>> start_api_server(const net::SocketAddr& bind,
                                                                std::shared_ptr<ApiContext> api,
                                                                std::shared_ptr<EngineReadiness> readiness,
                                                                std::optional<CommsSettings> comms,
                                                                ApiServerOptions options = {});

}  // namespace vumo::runtime::api
