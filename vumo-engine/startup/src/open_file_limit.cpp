#include "vumo/engine/startup/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace vumo::engine::startup {

namespace {

base::Result<rlimit> read_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return base::Err("reading the open-file limit failed: {}", std::strerror(errno));
  }
  return limit;
}

}  // namespace

base::Result<unsigned long> open_file_limit() {
  auto limit = read_limit();
  if (!limit) return base::Err(limit.error());
  return static_cast<unsigned long>(limit->rlim_cur);
}

base::Result<unsigned long> raise_open_file_limit() {
  auto read = read_limit();
  if (!read) return base::Err(read.error());
  rlimit limit = *read;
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
