#include "vumo/http/reply.hpp"

namespace vumo::http {

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration timeout) {
  using clock = std::chrono::steady_clock;
  auto now = clock::now();
  if (timeout <= clock::duration::zero()) return now;
  if (timeout > clock::time_point::max() - now) return clock::time_point::max();
  return now + timeout;
}

}  // namespace vumo::http
