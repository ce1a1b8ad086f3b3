#pragma once
// An unbounded multi-producer, single-consumer channel. Senders never block;
// the receiver polls (try_recv / drain, once per frame in a system) or blocks
// (recv, recv_for). When every Sender is gone the channel reports closed once
// drained.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vumo::base {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lk(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return true;
  }
  bool valid() const { return s_ != nullptr; }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Receiver() { close(); }

  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard lk(s_->mu);
    return pop_locked();
  }
  // Takes everything queued now.
  std::vector<T> drain() {
    std::vector<T> out;
    if (!s_) return out;
    std::lock_guard lk(s_->mu);
    out.reserve(s_->queue.size());
    while (!s_->queue.empty()) {
      out.push_back(std::move(s_->queue.front()));
      s_->queue.pop_front();
    }
    return out;
  }
  // Blocks until a value arrives, or returns nullopt once all senders are gone.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop_locked();
  }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop_locked();
  }
  bool closed() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return s_->senders == 0 && s_->queue.empty();
  }
  size_t size() const {
    if (!s_) return 0;
    std::lock_guard lk(s_->mu);
    return s_->queue.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }
  void close() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    s_->receiver_alive = false;
    s_->queue.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// A world resource holding the receiving end of one channel, which a system
// drains each frame. `Tag` tells two resources of one message type apart.
template <class T, class Tag = T>
struct ReceiverResource {
  Receiver<T> rx;
};

}  // namespace vumo::base
