#pragma once
// StoreFuture: the result of a store operation that runs as a task on the
// store's own thread. The caller may wait for it (get) or attach a
// continuation (then) without blocking; a task that ends without answering
// (an exception, or the store going away) reads "<failure prefix>task was
// dropped".
//
//   store.data->read_doc("notes/a").then([](base::Result<std::optional<DocRecord>> r) { ... });

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "vumo/base/oneshot.hpp"
#include "vumo/base/result.hpp"

namespace vumo::runtime::api {

template <class T>
class StoreFuture {
 public:
  StoreFuture() = default;
  // A future that is already settled (an argument refused before any task).
  static StoreFuture ready(base::Result<T> value) {
    auto [tx, rx] = base::make_reply<base::Result<T>>();
    tx.send(std::move(value));
    return StoreFuture(std::move(rx), "");
  }
  StoreFuture(base::ReplyReceiver<base::Result<T>> rx, std::string failure_prefix)
      : rx_(std::make_shared<base::ReplyReceiver<base::Result<T>>>(std::move(rx))),
        failure_prefix_(std::move(failure_prefix)) {}

  // Blocks until the task ends.
  base::Result<T> get() {
    base::Result<T> out = base::Error{};
    for (;;) {
      switch (rx_->wait_for(std::chrono::hours(1), &out)) {
        case base::ReplyStatus::kValue:
          return out;
        case base::ReplyStatus::kDropped:
          return dropped();
        case base::ReplyStatus::kTimedOut:
          break;
      }
    }
  }
  // Runs cb with the result once the task ended (on the thread that settles
  // it, or at once when it already has).
  void then(std::function<void(base::Result<T>)> cb) {
    auto rx = rx_;
    auto prefix = failure_prefix_;
    rx_->on_ready([rx, prefix, cb = std::move(cb)] {
      base::Result<T> out = base::Error{};
      if (rx->try_take(&out) == base::ReplyStatus::kValue) {
        cb(std::move(out));
      } else {
        cb(base::Err("{}task was dropped", prefix));
      }
    });
  }

  // The receiving end and the failure text, for an awaitable wait (the HTTP
  // API's await_store); the future is spent afterwards.
  base::ReplyReceiver<base::Result<T>> release_receiver() { return std::move(*rx_); }
  // What a task that ended without answering reads as.
  base::Result<T> dropped() const { return base::Err("{}task was dropped", failure_prefix_); }

 private:
  std::shared_ptr<base::ReplyReceiver<base::Result<T>>> rx_;
  std::string failure_prefix_;
};

}  // namespace vumo::runtime::api
