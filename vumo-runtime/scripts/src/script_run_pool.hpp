#pragma once
// The run threads: at most `max_workers` tasks run at once, each on a thread
// of its own named "vumo-script-run", started when first needed and kept;
// up to `max_waiting` more wait in arrival order. Destruction drops what
// waits, lets the running tasks see the stop and joins every thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vumo::runtime::scripts {

class ScriptRunPool {
 public:
  ScriptRunPool(size_t max_workers, size_t max_waiting);
  ~ScriptRunPool();
  ScriptRunPool(const ScriptRunPool&) = delete;
  ScriptRunPool& operator=(const ScriptRunPool&) = delete;

  // False (and `task` is not kept) when max_waiting tasks already wait.
  bool submit(std::function<void()> task);

 private:
  void work();

  const size_t max_workers_;
  const size_t max_waiting_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> waiting_;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace vumo::runtime::scripts
