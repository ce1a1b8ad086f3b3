#include "vumo/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vumo::base {

void fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("OS entropy (getrandom) unavailable\n", stderr);
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

Bytes random_bytes(size_t n) {
  Bytes out(n);
  fill_random(out);
  return out;
}

uint64_t random_u64() {
  uint64_t v;
  fill_random({reinterpret_cast<uint8_t*>(&v), sizeof v});
  return v;
}

uint64_t random_below(uint64_t bound) {
  // Reject the short top range so every residue is equally likely.
  uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    uint64_t v = random_u64();
    if (v < limit) return v % bound;
  }
}

}  // namespace vumo::base
