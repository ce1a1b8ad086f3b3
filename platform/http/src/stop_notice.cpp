#include "vumo/http/detail/stop_notice.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace vumo::http::detail {

namespace asio = boost::asio;

asio::execution_context::id StopNotice::id;

StopNotice::StopNotice(asio::execution_context& context) : asio::execution_context::service(context) {}

StopNotice* StopNotice::of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<StopNotice>(context)) return nullptr;
  return &asio::use_service<StopNotice>(context);
}

StopNotice::Enlisted::Enlisted(StopNotice& notice, asio::steady_timer& timer) : notice_(notice), timer_(timer) {
  notice_.timers_.insert(&timer_);
  if (notice_.stopped_) timer_.expires_at(asio::steady_timer::time_point{});
}

StopNotice::Enlisted::~Enlisted() { notice_.timers_.erase(&timer_); }

void StopNotice::stop() {
  stopped_ = true;
  // Expiring a timer only queues its waiter's completion, so the list does
  // not change under the loop.
  for (asio::steady_timer* timer : timers_) timer->expires_at(asio::steady_timer::time_point{});
}

}  // namespace vumo::http::detail
