#include "vumo/http/detail/waker.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace vumo::http::detail {

namespace asio = boost::asio;

Waker::Waker(asio::any_io_executor executor, std::weak_ptr<asio::steady_timer> timer)
    : executor_(asio::prefer(std::move(executor), asio::execution::outstanding_work.untracked)),
      timer_(std::move(timer)) {}

void Waker::wake() {
  std::lock_guard lk(mu_);
  if (!armed_ || pending_) return;
  pending_ = true;
  // Posted under the lock: disarm() cannot slip in between the check and the
  // post, and the waiting side disarms before its context goes away.
  asio::post(executor_, [self = shared_from_this()] { self->on_executor(); });
}

void Waker::disarm() {
  std::lock_guard lk(mu_);
  armed_ = false;
}

void Waker::on_executor() {
  {
    std::lock_guard lk(mu_);
    pending_ = false;
    if (!armed_) return;
  }
  // The timer lives on this thread too; a past expiry also completes a wait
  // that starts only after this ran.
  if (auto timer = timer_.lock()) timer->expires_at(asio::steady_timer::time_point{});
}

}  // namespace vumo::http::detail
