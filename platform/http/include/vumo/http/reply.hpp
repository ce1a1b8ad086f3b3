#pragma once
// Waiting for a one-shot reply from another thread (the engine's frame loop)
// inside a handler, without blocking the server's thread.
//
//   auto [tx, rx] = base::make_reply<PromptReply>();
//   if (!inbox.send(PromptRequest{..., std::move(tx)})) co_return inbox_unavailable();
//   auto got = co_await await_reply(std::move(rx), 30s);
//   switch (got.status) {
//     case base::ReplyStatus::kValue:    co_return answer(*got.value);
//     case base::ReplyStatus::kDropped:  co_return dropped_answer();
//     case base::ReplyStatus::kTimedOut: co_return timed_out_answer();
//   }
//
// Promises:
// - The coroutine resumes on its own executor, however the reply arrives.
// - kValue: the reply; kDropped: the sender went away without one;
//   kTimedOut: neither before the deadline, or the wait was cancelled (the
//   server is stopping).
// - A reply sent after the wait ended is dropped without touching the
//   handler's state, however late it comes, even after the server is gone.
// - The deadline of await_reply(rx, timeout) is now + timeout; a sum beyond
//   the clock's range means no deadline.
// - AtServerStop::kEnd: once the server starts stopping, the wait ends at
//   once (kTimedOut, `server_stopping` set) instead of holding the stop up,
//   for a reply the stopping program will not send. A reply already in
//   still wins. The default waits on: a store write that may already have
//   landed should be told as it is.
// - The executor runs on one thread (the server's does).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "vumo/base/oneshot.hpp"
#include "vumo/http/detail/stop_notice.hpp"
#include "vumo/http/detail/waker.hpp"

namespace vumo::http {

template <class T>
struct ReplyOutcome {
  base::ReplyStatus status = base::ReplyStatus::kTimedOut;
  std::optional<T> value;        // set for kValue
  bool server_stopping = false;  // kTimedOut because the server is stopping
};

enum class AtServerStop { kWaitOn, kEnd };

// now + timeout, held at the clock's end instead of overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration timeout);

template <class T>
boost::asio::awaitable<ReplyOutcome<T>> await_reply(base::ReplyReceiver<T> rx,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    AtServerStop at_stop = AtServerStop::kWaitOn) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
  auto waker = std::make_shared<detail::Waker>(executor, timer);
  detail::DisarmOnExit disarm{waker};
  detail::StopNotice* notice = at_stop == AtServerStop::kEnd ? detail::StopNotice::of(executor) : nullptr;
  std::optional<detail::StopNotice::Enlisted> enlisted;
  if (notice) enlisted.emplace(*notice, *timer);
  // Runs on the replying thread (or here, when the reply is already in).
  rx.on_ready([waker] { waker->wake(); });
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  waker->disarm();

  ReplyOutcome<T> out;
  out.status = rx.try_take(&out.value);
  out.server_stopping = out.status == base::ReplyStatus::kTimedOut && notice && notice->stopped();
  co_return out;
}

template <class T>
boost::asio::awaitable<ReplyOutcome<T>> await_reply(base::ReplyReceiver<T> rx,
                                                    std::chrono::steady_clock::duration timeout,
                                                    AtServerStop at_stop = AtServerStop::kWaitOn) {
  return await_reply(std::move(rx), deadline_after(timeout), at_stop);
}

// Runs `work` (blocking: a password hash, a store call) on `executor` (of
// other threads, e.g. a thread_pool's) and resumes on the caller's executor
// with its result, under the same promises as await_reply. kDropped means
// `work` did not finish: it threw, or its pool stopped before running it.
template <class Executor, class Work>
boost::asio::awaitable<ReplyOutcome<std::invoke_result_t<Work&>>> await_blocking(
    Executor executor, Work work,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
  using R = std::invoke_result_t<Work&>;
  auto [tx, rx] = base::make_reply<R>();
  boost::asio::post(executor, [tx = std::move(tx), work = std::move(work)]() mutable {
    try {
      tx.send(work());
    } catch (...) {
      // The dropped sender tells the waiting handler.
    }
  });
  co_return co_await await_reply(std::move(rx), deadline);
}

}  // namespace vumo::http
