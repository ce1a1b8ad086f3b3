#pragma once
// Threads that steer a large swarm beside the frame thread. Steering a bug
// reads only the obstacles, the bug and its pilot, so a frame's bugs are cut
// into chunks that the workers and the frame thread take in turn; the frame
// thread writes every result back itself, in storage order, once all are
// done. The world is never touched from a worker.
//
//   pool.run(n, 1024, [&](size_t begin, size_t end, size_t who) { ... });
//
// Promises: run returns once every index in [0, n) was handed to exactly
// one call; `who` is 0 for the calling thread and 1..workers() for the
// workers, so that each can keep scratch space of its own. A worker that
// wakes late finds the chunks taken and goes back to sleep: run never waits
// for a worker that has not started a chunk. Destruction stops and joins
// the workers.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vumo::engine::waves {

class SteerPool {
 public:
  using Job = std::function<void(size_t begin, size_t end, size_t who)>;

  explicit SteerPool(size_t workers);
  ~SteerPool();
  SteerPool(SteerPool&&) noexcept;
  SteerPool& operator=(SteerPool&&) = delete;

  size_t workers() const { return threads_.size(); }
  void run(size_t n, size_t chunk, const Job& job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::jthread> threads_;
};

}  // namespace vumo::engine::waves
