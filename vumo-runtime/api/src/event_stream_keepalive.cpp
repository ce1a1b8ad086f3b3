#include "vumo/runtime/api/event_stream_keepalive.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vumo::runtime::api {

boost::asio::awaitable<void> run_event_stream_keepalive(principals::CapRegistry caps, std::string agent_id,
                                                        base::Sender<principals::CapEvent> stream,
                                                        std::chrono::steady_clock::duration interval) {
  namespace asio = boost::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += interval;
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled: the server is stopping
    auto ping = caps.send_ping_event(agent_id);
    if (!ping) co_return;                           // the agent's entry is gone
    if (!stream.send(std::move(*ping))) co_return;  // the client is gone
  }
}

}  // namespace vumo::runtime::api
