// Where spawner work runs: at once (tests) or on the "vumo-bodies" thread,
// so a slow docker command never holds up a frame.
#include "vumo/base/thread.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"

namespace vumo::engine::cloud {

void InlineBodyWorker::submit(Job job, AtStop) {
  if (auto r = job()) done_.push_back(std::move(*r));
}

std::vector<BodyJobResult> InlineBodyWorker::take_results() { return std::exchange(done_, {}); }

ThreadBodyWorker::ThreadBodyWorker() : thread_([this] { run(); }) {}

ThreadBodyWorker::~ThreadBodyWorker() { finish(); }

void ThreadBodyWorker::finish() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ThreadBodyWorker::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void ThreadBodyWorker::submit(Job job, AtStop at_stop) {
  {
    std::unique_lock lock(mu_);
    if (!stopping_) {
      jobs_.emplace_back(std::move(job), at_stop);
      lock.unlock();
      cv_.notify_one();
      return;
    }
  }
  // The thread is gone or going: a kill asked for now must still happen.
  if (at_stop == AtStop::kSkip) return;
  auto r = job();
  if (!r) return;
  std::lock_guard lock(mu_);
  done_.push_back(std::move(*r));
}

std::vector<BodyJobResult> ThreadBodyWorker::take_results() {
  std::lock_guard lock(mu_);
  return std::exchange(done_, {});
}

void ThreadBodyWorker::run() {
  base::set_current_thread_name("vumo-bodies");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Queued kills still run at shutdown; nothing is left half done.
      if (jobs_.empty()) return;
      auto [next, at_stop] = std::move(jobs_.front());
      jobs_.pop_front();
      if (stopping_ && at_stop == AtStop::kSkip) continue;
      job = std::move(next);
    }
    auto r = job();
    if (!r) continue;
    std::lock_guard lock(mu_);
    done_.push_back(std::move(*r));
  }
}

}  // namespace vumo::engine::cloud
