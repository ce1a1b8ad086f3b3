#pragma once
// Waker: lets any thread end a wait that a coroutine on the server's executor
// is doing on a steady_timer, without touching the timer from that thread.
//
// Promises: wake() may be called from any thread, any number of times, also
// after the waiting side is gone; once disarm() has run (on the executor's
// thread) no later wake() posts anything, so a reply or event that arrives
// late never reaches freed state. The executor is held without outstanding
// work, so a Waker kept alive by a late sender does not keep the server's
// context running. The executor must run on one thread (each of the
// server's does).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>

namespace vumo::http::detail {

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  Waker(boost::asio::any_io_executor executor, std::weak_ptr<boost::asio::steady_timer> timer);

  // Makes the timer's current wait, or its next one, complete at once.
  void wake();
  // After this, wake() does nothing. Call it on the executor's thread.
  void disarm();

 private:
  void on_executor();

  std::mutex mu_;
  bool armed_ = true;
  bool pending_ = false;  // a wake is posted and has not run yet
  boost::asio::any_io_executor executor_;
  std::weak_ptr<boost::asio::steady_timer> timer_;
};

// Disarms a Waker when the coroutine frame holding it ends or is destroyed.
struct DisarmOnExit {
  std::shared_ptr<Waker> waker;
  ~DisarmOnExit() { waker->disarm(); }
};

}  // namespace vumo::http::detail
