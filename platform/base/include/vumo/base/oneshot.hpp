#pragma once
// A one-shot reply: one value from a ReplySender to its ReplyReceiver. The
// waiting side can time out and can tell "timed out" from "sender dropped"
// (the request was discarded without an answer).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vumo::base {

enum class ReplyStatus { kValue, kTimedOut, kDropped };

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  std::function<void()> on_ready;  // called once, outside the lock, when settled
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& o) noexcept {
    settle(std::nullopt);
    s_ = std::move(o.s_);
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { settle(std::nullopt); }

  // Sends the reply; a second send, or a send after the receiver gave up, is ignored.
  void send(T value) { settle(std::move(value)); }
  bool valid() const { return s_ != nullptr; }

 private:
  void settle(std::optional<T> v) {
    if (!s_) return;
    std::function<void()> cb;
    {
      std::lock_guard lk(s_->mu);
      if (v) s_->value = std::move(v);
      s_->sender_gone = true;
      cb = std::move(s_->on_ready);
      s_->on_ready = nullptr;
    }
    s_->cv.notify_all();
    s_.reset();
    if (cb) cb();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  explicit ReplyReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;

  // Waits up to `timeout`; on kValue, *out holds the reply.
  template <class Rep, class Period>
  ReplyStatus wait_for(std::chrono::duration<Rep, Period> timeout, T* out) {
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, timeout, [&] { return s_->sender_gone; });
    return take_locked(out);
  }
  // Non-blocking: kTimedOut means "not yet".
  ReplyStatus try_take(T* out) {
    std::lock_guard lk(s_->mu);
    return take_locked(out);
  }
  // The same for a reply type that has no empty value to assign into.
  ReplyStatus try_take(std::optional<T>* out) {
    std::lock_guard lk(s_->mu);
    if (s_->value) {
      out->emplace(std::move(*s_->value));
      s_->value.reset();
      return ReplyStatus::kValue;
    }
    return s_->sender_gone ? ReplyStatus::kDropped : ReplyStatus::kTimedOut;
  }
  // Registers a callback run once when the reply arrives or the sender is
  // dropped (immediately if already settled). It runs on the settling thread.
  void on_ready(std::function<void()> cb) {
    {
      std::lock_guard lk(s_->mu);
      if (!s_->sender_gone) {
        s_->on_ready = std::move(cb);
        return;
      }
    }
    cb();
  }

 private:
  ReplyStatus take_locked(T* out) {
    if (s_->value) {
      *out = std::move(*s_->value);
      s_->value.reset();
      return ReplyStatus::kValue;
    }
    return s_->sender_gone ? ReplyStatus::kDropped : ReplyStatus::kTimedOut;
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {ReplySender<T>(s), ReplyReceiver<T>(s)};
}

}  // namespace vumo::base
