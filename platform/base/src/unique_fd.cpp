#include "vumo/base/unique_fd.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vumo::base {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) (void)::close(fd_);
  fd_ = fd < 0 ? -1 : fd;
}

Result<void, int> UniqueFd::close() {
  int fd = std::exchange(fd_, -1);
  if (fd < 0 || ::close(fd) == 0) return {};
  return errno;
}

Result<void, int> write_all(int fd, std::string_view data, FdKind kind) {
  while (!data.empty()) {
    ssize_t n = kind == FdKind::Socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL)
                                       : ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace vumo::base
