#pragma once
// Threads named after their role ("vumo-webhook", "vumo-store", ...). Linux
// allows 15 bytes for a thread name: longer names are shortened, never refused.

#include <functional>
#include <string>
#include <tuple>
#include <string_view>
#include <thread>
#include <utility>

namespace vumo::base {

// The name as the kernel will keep it: at most 15 bytes, cut at a UTF-8
// character boundary.
std::string kernel_thread_name(std::string_view role);

// Names the calling thread.
void set_current_thread_name(std::string_view role);

// Marks the calling thread as background work (SCHED_BATCH): it never
// preempts a running thread when it wakes, so handing it a job cannot take
// the CPU from the thread that handed it over. False when refused.
bool mark_current_thread_background();

// Starts a std::jthread named `role` running f(args...).
template <class F, class... Args>
std::jthread spawn_named(std::string role, F&& f, Args&&... args) {
  return std::jthread(
      [role = std::move(role), fn = std::forward<F>(f), tup = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        set_current_thread_name(role);
        std::apply(fn, std::move(tup));
      });
}

}  // namespace vumo::base
