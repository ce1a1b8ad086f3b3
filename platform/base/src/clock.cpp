#include "vumo/base/clock.hpp"

namespace vumo::base {

int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

uint64_t unix_now_ms() {
  const int64_t ms = system_clock().now_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace vumo::base
