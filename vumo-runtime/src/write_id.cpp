#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "vumo/runtime/data_notices.hpp"

namespace vumo::runtime {

std::string new_write_id() {
  // The counter alone keeps ids apart within the process; the clock and the
  // process id keep them apart from earlier runs. Nothing here is secret.
  static std::atomic<uint32_t> counter{0};
  const auto nanos = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const auto pid = static_cast<uint32_t>(::getpid());
  return fmt::format("{:016x}{:08x}{:08x}", nanos, n, pid);
}

}  // namespace vumo::runtime
