#include "script_run_pool.hpp"

#include <algorithm>

#include "vumo/base/thread.hpp"

namespace vumo::runtime::scripts {

ScriptRunPool::ScriptRunPool(size_t max_workers, size_t max_waiting)
    : max_workers_(std::max<size_t>(max_workers, 1)), max_waiting_(max_waiting) {}

ScriptRunPool::~ScriptRunPool() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    waiting_.clear();
  }
  cv_.notify_all();
  workers_.clear();  // joins
}

bool ScriptRunPool::submit(std::function<void()> task) {
  std::lock_guard lk(mu_);
  if (stopping_) return false;
  // Tasks queued while fewer than max_workers run are about to start; only
  // the ones beyond that count as waiting.
  if (waiting_.size() >= max_waiting_ + (max_workers_ - running_)) return false;
  waiting_.push_back(std::move(task));
  if (waiting_.size() > idle_ && workers_.size() < max_workers_) {
    workers_.push_back(base::spawn_named("vumo-script-run", [this] { work(); }));
  }
  cv_.notify_one();
  return true;
}

void ScriptRunPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [this] { return stopping_ || !waiting_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lk.unlock();
    task();
    task = nullptr;  // the task's captures go before the slot is free
    lk.lock();
    --running_;
  }
}

}  // namespace vumo::runtime::scripts
