#pragma once
// Waiting in a test for a state another thread or process reaches: ask a
// predicate until it holds, within a deadline. The deadline only bounds a
// broken run, so it is generous; it is never a measure of speed.
//
//   ASSERT_TRUE(vumo::testing::wait_until([&] { return server.requests() == 2; }));
//   // A predicate may also do the work that lets the state come:
//   ASSERT_TRUE(vumo::testing::wait_until([&] {
//     app.update();
//     return app.world().get_resource<Catalogue>()->loaded;
//   }));
//
// Promises: `done` is asked at once, then after each pause, and once more
// after the deadline has passed, so a run held up past its deadline is
// judged on a fresh answer, not a stale one. It is asked on the calling
// thread only.

#include <chrono>
#include <thread>

namespace vumo::testing {

inline constexpr std::chrono::milliseconds kWaitLimit{15000};
inline constexpr std::chrono::milliseconds kPollEvery{10};

// Whether `done` came to hold within `limit`, asking it every `every`.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds every = kPollEvery) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace vumo::testing
