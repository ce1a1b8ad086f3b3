#pragma once
// StoreRuntime: the store's own worker thread `vumo-store`. Jobs arrive on a
// request queue and run one at a time in arrival order; delayed jobs (the
// stream retention's sleeps) wait in a timer list without holding the thread.
//
// block_on runs a body on the worker and blocks the caller until its one-shot
// reply arrives (called on the worker itself it runs inline, so nested calls
// cannot deadlock). spawn runs a body as a task and hands back a StoreFuture
// the caller may wait on or attach a continuation to without blocking.
// An exception escaping a body becomes an error result ("... panicked: <what>");
// the worker stays up. Destroying the runtime stops and joins the worker;
// queued jobs are dropped and their waiters see the failure message.
//
// Lifetime rules (the store's database must close on a thread someone joins):
// - A body is destroyed on the worker before its reply is sent, so a caller
//   that wakes up and lets its references go is never racing the worker for
//   the last one.
// - Jobs never own the runtime or anything that owns it (a StoreHandle): the
//   worker cannot join itself. Destroying the runtime on its own worker is a
//   programming error and stops the process with a message.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "vumo/base/oneshot.hpp"
#include "vumo/base/result.hpp"
#include "vumo/runtime/api/store_future.hpp"

namespace vumo::engine::store {

using runtime::api::StoreFuture;

class StoreRuntime {
 public:
  StoreRuntime();
  ~StoreRuntime();
  StoreRuntime(const StoreRuntime&) = delete;
  StoreRuntime& operator=(const StoreRuntime&) = delete;

  void post(std::function<void()> job);
  void post_after(std::chrono::milliseconds delay, std::function<void()> job);
  bool on_runtime_thread() const;

  // Runs body on the worker and waits for it.
  template <class T>
  base::Result<T> block_on(std::function<base::Result<T>()> body) {
    if (on_runtime_thread()) return run_guarded<T>(body, "store task panicked: ");
    return spawn<T>(std::move(body), "store task failed: ").get();
  }

  // Runs body as a task; failures of the task itself (an exception, or the
  // runtime going away) read "<failure_prefix><reason>".
  template <class T>
  StoreFuture<T> spawn(std::function<base::Result<T>()> body, std::string failure_prefix) {
    auto [tx, rx] = base::make_reply<base::Result<T>>();
    auto shared_tx = std::make_shared<base::ReplySender<base::Result<T>>>(std::move(tx));
    post([shared_tx, body = std::move(body), failure_prefix]() mutable {
      shared_tx->send(run_and_destroy<T>(body, failure_prefix));
    });
    return StoreFuture<T>(std::move(rx), std::move(failure_prefix));
  }

 private:
  template <class T>
  static base::Result<T> run_guarded(const std::function<base::Result<T>()>& body, const std::string& prefix) {
    try {
      return body();
    } catch (const std::exception& e) {
      return base::Err("{}{}", prefix, e.what());
    } catch (...) {
      return base::Err("{}unknown exception", prefix);
    }
  }

  // Runs the body and lets its captures go before the caller can see the result.
  // (A local, not a by-value parameter: a parameter may live on until the end
  // of the caller's full expression, which is the send.)
  template <class T>
  static base::Result<T> run_and_destroy(std::function<base::Result<T>()>& body, const std::string& prefix) {
    std::function<base::Result<T>()> owned = std::move(body);
    body = nullptr;
    return run_guarded<T>(owned, prefix);
  }

  struct Loop;
  std::shared_ptr<Loop> loop_;
  std::jthread thread_;
};

}  // namespace vumo::engine::store
