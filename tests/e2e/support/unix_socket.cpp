#include "unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "vumo/base/unique_fd.hpp"

namespace vumo::e2e {

std::string unix_request(const std::filesystem::path& socket_path, const std::string& request) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  (void)base::write_all(fd.get(), request, base::FdKind::Socket);
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(n));
  return reply;
}

}  // namespace vumo::e2e
