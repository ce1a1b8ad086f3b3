#include "vumo/engine/store/store_runtime.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "vumo/base/channel.hpp"
#include "vumo/base/thread.hpp"

namespace vumo::engine::store {

using Clock = std::chrono::steady_clock;

struct StoreRuntime::Loop {
  Loop() {
    auto [tx, rx] = base::make_channel<std::function<void()>>();
    sender = std::move(tx);
    receiver = std::move(rx);
  }
  base::Sender<std::function<void()>> sender;
  base::Receiver<std::function<void()>> receiver;
  std::atomic<bool> stop{false};
  std::atomic<std::thread::id> worker_id{};
  // Only the worker touches the timers.
  std::multimap<Clock::time_point, std::function<void()>> timers;

  void run() {
    worker_id = std::this_thread::get_id();
    while (!stop) {
      auto wait = std::chrono::milliseconds(500);
      if (!timers.empty()) {
        auto until = timers.begin()->first - Clock::now();
        wait = std::max(std::chrono::milliseconds(0),
                        std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(until)));
      }
      if (auto job = receiver.recv_for(wait)) {
        if (stop) break;
        (*job)();
      }
      while (!stop && !timers.empty() && timers.begin()->first <= Clock::now()) {
        auto job = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        job();
      }
    }
    timers.clear();
    // Dropping the queued jobs settles their replies as dropped.
    while (receiver.try_recv()) {
    }
  }
};

StoreRuntime::StoreRuntime() : loop_(std::make_shared<Loop>()) {
  thread_ = base::spawn_named("vumo-store", [loop = loop_] { loop->run(); });
}

StoreRuntime::~StoreRuntime() {
  if (on_runtime_thread()) {
    // The worker cannot join itself, and a detached worker would close the
    // database while exit() tears down the storage library's statics.
    fmt::print(stderr, "[engine] FATAL: the store runtime was destroyed by a job on its own worker thread\n");
    std::abort();
  }
  loop_->stop = true;
  loop_->sender.send([] {});
  if (thread_.joinable()) thread_.join();
}

void StoreRuntime::post(std::function<void()> job) { loop_->sender.send(std::move(job)); }

void StoreRuntime::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
  const auto due = Clock::now() + delay;
  auto loop = loop_.get();
  post([loop, due, job = std::move(job)]() mutable { loop->timers.emplace(due, std::move(job)); });
}

bool StoreRuntime::on_runtime_thread() const { return loop_->worker_id.load() == std::this_thread::get_id(); }

}  // namespace vumo::engine::store
