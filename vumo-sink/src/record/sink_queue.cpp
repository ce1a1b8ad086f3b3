#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "sink_internal.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::sink {

// Bounded: emitters never wait; a full queue refuses the item.
class SinkQueue {
 public:
  explicit SinkQueue(size_t capacity) : capacity_(capacity) {}

  bool try_push(SinkItem item) {
    {
      std::lock_guard lk(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  size_t try_push_all(std::vector<SinkItem>& items) {
    size_t pushed = 0;
    {
      std::lock_guard lk(mu_);
      if (!closed_) {
        pushed = std::min(items.size(), capacity_ - std::min(capacity_, items_.size()));
        for (size_t i = 0; i < pushed; ++i) items_.push_back(std::move(items[i]));
      }
    }
    if (pushed > 0) cv_.notify_one();
    return items.size() - pushed;
  }
  std::vector<SinkItem> pop_all() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !items_.empty() || closed_; });
    std::vector<SinkItem> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }
  std::vector<SinkItem> drain() {
    std::lock_guard lk(mu_);
    std::vector<SinkItem> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SinkItem> items_;
  size_t capacity_;
  bool closed_ = false;
};

std::shared_ptr<SinkQueue> new_sink_queue(size_t capacity) { return std::make_shared<SinkQueue>(capacity); }
bool sink_queue_try_push(SinkQueue& q, SinkItem item) { return q.try_push(std::move(item)); }
size_t sink_queue_try_push_all(SinkQueue& q, std::vector<SinkItem>& items) { return q.try_push_all(items); }
std::vector<SinkItem> sink_queue_drain(SinkQueue& q) { return q.drain(); }
std::vector<SinkItem> sink_queue_pop_all(SinkQueue& q) { return q.pop_all(); }
void sink_queue_close_senders(SinkQueue& q) { q.close(); }

}  // namespace vumo::sink
