#pragma once
// The worker rule: every blocking job of the client (network, child
// processes, disk waits) runs on a worker started here, never on the frame.
// A worker is a named thread registered in one registry, handed a stop token;
// it owns copies of its inputs and reports on a channel.
//
//   spawn_worker("gui-update", [tx = std::move(tx)](std::stop_token stop) { ... tx.send(result); });
//
// At exit the app asks every worker to stop and joins them within 2 s in
// total; those still running then are named in one log line and detached.
// No other thread of the client is started detached.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "vumo/base/log.hpp"

namespace vumo::gui::common {

inline constexpr std::chrono::milliseconds kWorkerJoinBound{2000};

class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `fn` on a thread named `name` (at most 15 bytes kept). Workers
  // that have ended are joined here, so the registry does not grow. A thread
  // that cannot be created is fatal: "failed to spawn thread".
  void spawn(std::string name, std::function<void(std::stop_token)> fn);

  // Requests stop on every worker and joins them within `bound` in total;
  // returns the names of those still running, which are detached.
  std::vector<std::string> stop_and_join(std::chrono::milliseconds bound);

  // Workers started and not yet joined or detached.
  size_t count() const;

 private:
  struct Slot {
    std::string name;
    std::jthread thread;
    bool done = false;  // guarded by Shared::mu
  };
  // Shared with the threads, so a detached worker that ends after the
  // registry is gone still has its lock to mark its slot with.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
  };
  void reap_locked();

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<std::shared_ptr<Slot>> slots_;  // guarded by shared_->mu
};

// The client's registry.
Workers& workers();

// Starts a worker in the client's registry.
void spawn_worker(std::string name, std::function<void(std::stop_token)> fn);

// At the end of a run: stops and joins the client's workers within 2 s and
// logs "[gui] {n} workers still running at exit: {names}" when some remain.
// Returns how many were detached.
size_t join_workers_at_exit(const base::Log& log, std::chrono::milliseconds bound = kWorkerJoinBound);

}  // namespace vumo::gui::common
