#include "unique_fd.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace vumo::engine::startup {

bool write_all(int fd, const char* data, size_t size, bool is_socket) {
  while (size > 0) {
    ssize_t n = is_socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vumo::engine::startup
