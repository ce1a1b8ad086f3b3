#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::runtime::wires {

namespace {

// `v` in lower-case hex, zero-padded to `width` digits (more when it needs
// them), without a formatting library's machinery: an id is made for every
// webhook request.
void append_hex(std::string& out, uint64_t v, size_t width) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[16];
  size_t n = 0;
  do {
    digits[sizeof digits - ++n] = kHex[v & 0xf];
    v >>= 4;
  } while (v != 0);
  if (n < width) out.append(width - n, '0');
  out.append(digits + sizeof digits - n, n);
}

}  // namespace

std::string write_id_text(uint64_t clock, uint32_t pid, uint64_t n) {
  std::string out;
  out.reserve(32);
  append_hex(out, clock, 16);
  append_hex(out, pid, 8);
  append_hex(out, n, 8);
  return out;
}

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
  return write_id_text(clock, pid, n);
}

}  // namespace vumo::runtime::wires
