#include "steer_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "vumo/base/thread.hpp"

namespace vumo::engine::waves {

namespace {

// One run's chunks; kept alive by whoever holds it, so that a worker still
// holding an old run after it returned finds nothing left to take.
struct Run {
  const SteerPool::Job* job = nullptr;
  size_t n = 0, chunk = 1, chunks = 0;
  std::atomic<size_t> next{0};  // the next chunk to hand out
  std::atomic<size_t> done{0};  // chunks finished
};

void take_chunks(Run& run, size_t who, std::mutex& mu, std::condition_variable& finished) {
  for (size_t c = run.next.fetch_add(1); c < run.chunks; c = run.next.fetch_add(1)) {
    const size_t begin = c * run.chunk;
    (*run.job)(begin, std::min(begin + run.chunk, run.n), who);
    if (run.done.fetch_add(1) + 1 == run.chunks) {
      std::lock_guard lk(mu);
      finished.notify_all();
    }
  }
}

}  // namespace

struct SteerPool::Shared {
  std::mutex mu;
  std::condition_variable wake, finished;
  std::shared_ptr<Run> current;
  uint64_t generation = 0;
  bool quit = false;

  void work(size_t who) {
    uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<Run> run;
      {
        std::unique_lock lk(mu);
        wake.wait(lk, [&] { return quit || generation != seen; });
        if (quit) return;
        seen = generation;
        run = current;
      }
      if (run) take_chunks(*run, who, mu, finished);
    }
  }
};

SteerPool::SteerPool(size_t workers) : shared_(std::make_shared<Shared>()) {
  for (size_t i = 1; i <= workers; ++i)
    threads_.push_back(base::spawn_named("vumo-bug-steer", [s = shared_, i] { s->work(i); }));
}

SteerPool::SteerPool(SteerPool&&) noexcept = default;

SteerPool::~SteerPool() {
  if (!shared_) return;
  {
    std::lock_guard lk(shared_->mu);
    shared_->quit = true;
  }
  shared_->wake.notify_all();
  threads_.clear();  // joins
}

void SteerPool::run(size_t n, size_t chunk, const Job& job) {
  if (n == 0) return;
  auto run = std::make_shared<Run>();
  run->job = &job;
  run->n = n;
  run->chunk = std::max<size_t>(chunk, 1);
  run->chunks = (n + run->chunk - 1) / run->chunk;
  {
    std::lock_guard lk(shared_->mu);
    shared_->current = run;
    ++shared_->generation;
  }
  shared_->wake.notify_all();
  take_chunks(*run, 0, shared_->mu, shared_->finished);
  std::unique_lock lk(shared_->mu);
  shared_->finished.wait(lk, [&] { return run->done.load() == run->chunks; });
  shared_->current.reset();
}

}  // namespace vumo::engine::waves
