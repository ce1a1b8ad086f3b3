#include "vumo/gui/common/workers.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vumo/base/thread.hpp"

namespace vumo::gui::common {

Workers::~Workers() { (void)stop_and_join(kWorkerJoinBound); }

void Workers::reap_locked() {
  std::erase_if(slots_, [](const std::shared_ptr<Slot>& s) {
    if (!s->done) return false;
    if (s->thread.joinable()) s->thread.join();
    return true;
  });
}

void Workers::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto slot = std::make_shared<Slot>();
  slot->name = name;
  std::lock_guard lock(shared_->mu);
  reap_locked();
  try {
    slot->thread =
        std::jthread([shared = shared_, slot, name = std::move(name), fn = std::move(fn)](std::stop_token stop) {
          base::set_current_thread_name(name);
          fn(std::move(stop));
          {
            std::lock_guard done_lock(shared->mu);
            slot->done = true;
          }
          shared->cv.notify_all();
        });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  slots_.push_back(std::move(slot));
}

std::vector<std::string> Workers::stop_and_join(std::chrono::milliseconds bound) {
  std::unique_lock lock(shared_->mu);
  for (auto& s : slots_) s->thread.request_stop();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  shared_->cv.wait_until(lock, deadline, [&] {
    for (const auto& s : slots_) {
      if (!s->done) return false;
    }
    return true;
  });
  std::vector<std::string> running;
  for (auto& s : slots_) {
    if (s->done) {
      s->thread.join();
    } else {
      running.push_back(s->name);
      s->thread.detach();
    }
  }
  // A detached worker still marks its slot when it ends, through its own
  // reference to it.
  slots_.clear();
  return running;
}

size_t Workers::count() const {
  std::lock_guard lock(shared_->mu);
  return slots_.size();
}

Workers& workers() {
  // Never destroyed: a detached worker may still mark its slot during exit.
  static Workers* registry = new Workers();
  return *registry;
}

void spawn_worker(std::string name, std::function<void(std::stop_token)> fn) {
  workers().spawn(std::move(name), std::move(fn));
}

size_t join_workers_at_exit(const base::Log& log, std::chrono::milliseconds bound) {
  auto running = workers().stop_and_join(bound);
  if (!running.empty()) {
    log.warn("[gui] {} workers still running at exit: {}", running.size(), fmt::join(running, ", "));
  }
  return running.size();
}

}  // namespace vumo::gui::common
