#include "vumo/core/ulid.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "vumo/base/clock.hpp"

namespace vumo::core {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// The generator's state: the one process-wide mutable state this library keeps.
struct UlidState {
  std::mutex mu;
  bool initialised = false;
  uint64_t last_ms = 0;
  uint16_t rand_hi = 0;
  uint64_t rand_lo = 0;
  uint64_t xorshift = 0;
};

UlidState& state() {
  static UlidState s;
  return s;
}

uint64_t next_xorshift(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

void seed(UlidState& s) {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  uint64_t base = ns < 0 ? 0xdeadbeefULL : static_cast<uint64_t>(ns);
  uint64_t seed = base ^ (static_cast<uint64_t>(::getpid()) << 32);
  s.xorshift = seed == kGolden ? seed : seed ^ kGolden;
  s.initialised = true;
}

}  // namespace

std::string new_ulid() {
  uint64_t now = base::unix_now_ms();
  uint64_t time_part;
  uint16_t hi;
  uint64_t lo;
  {
    UlidState& s = state();
    std::lock_guard lock(s.mu);
    if (!s.initialised) seed(s);
    if (now > s.last_ms) {
      uint64_t a = next_xorshift(s.xorshift);
      uint64_t b = next_xorshift(s.xorshift);
      s.rand_hi = static_cast<uint16_t>(a & 0xFFFF);
      s.rand_lo = b;
      s.last_ms = now;
    } else {
      s.rand_lo += 1;
      if (s.rand_lo == 0) s.rand_hi = static_cast<uint16_t>(s.rand_hi + 1);  // wraps past 2^80
    }
    time_part = s.last_ms;
    hi = s.rand_hi;
    lo = s.rand_lo;
  }
  unsigned __int128 v = (static_cast<unsigned __int128>(time_part & 0xFFFFFFFFFFFFULL) << 80) |
                        (static_cast<unsigned __int128>(hi) << 64) | lo;
  std::string out(26, '0');
  for (int i = 25; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kAlphabet[static_cast<unsigned>(v & 31)];
    v >>= 5;
  }
  return out;
}

}  // namespace vumo::core
