#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::runtime::wires {

std::string new_write_id() {
  // The counter alone keeps ids apart within the process; the clock and the
  // process id keep them apart from earlier runs. Nothing here is secret.
  static std::atomic<uint64_t> counter{0};
  constexpr uint64_t kBeforeEpoch = 0xdeadbeef;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const uint64_t clock = nanos < 0 ? kBeforeEpoch : static_cast<uint64_t>(nanos);
  // Read once: a system call per id showed in the webhook path's profile.
  static const auto pid = static_cast<uint32_t>(::getpid());
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{:016x}{:08x}{:08x}", clock, pid, n);
}

}  // namespace vumo::runtime::wires
