#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

std::string ask(const std::filesystem::path& socket_path, const std::string& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::write(fd, request.data(), request.size());
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

TEST(EngineBreakglass, SocketAnswersOnTheRunningEngine) {
  TempDir data;
  Child engine(program_path("vumo-engine"), {},
               {{"VUMO_DATA_DIR", data.path().string()}, {"JAXO_DATA_DIR", ""},
                {"VUMO_LOG_DIR", (data.path() / "logs").string()}},
               data.path());
  ASSERT_TRUE(engine.wait_for_output("break-glass socket at", 20s)) << engine.stderr_text();
  auto path = data.path() / "breakglass.sock";
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ask(path, "ping\n"), "pong\n");
  EXPECT_EQ(ask(path, "PING\n"), "err: unknown command 'PING'\n");
  std::string reset = ask(path, "  auth-reset  ");
  EXPECT_TRUE(reset.starts_with("ok: auth reset: users/sessions/epochs wiped")) << reset;
  EXPECT_TRUE(engine.wait_for_output("[VUMO] BREAK-GLASS FIRED", 5s));
}

}  // namespace
}  // namespace vumo::e2e
