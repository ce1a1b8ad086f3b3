#include "vumo/engine/startup/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace vumo::engine::startup {

base::Result<unsigned long> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return base::Err("reading the open-file limit failed: {}", std::strerror(errno));
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      return base::Err("raising the open-file limit to {} failed: {}", static_cast<unsigned long>(limit.rlim_max),
                       std::strerror(errno));
    }
    limit = raised;
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace vumo::engine::startup
