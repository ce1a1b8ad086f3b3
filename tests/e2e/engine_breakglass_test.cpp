#include <gtest/gtest.h>
#include <sys/stat.h>

#include "process.hpp"
#include "unix_socket.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

TEST(EngineBreakglass, SocketAnswersOnTheRunningEngine) {
  TempDir data;
  Child engine(program_path("vumo-engine"), {},
               {{"VUMO_DATA_DIR", data.path().string()},
                {"JAXO_DATA_DIR", ""},
                {"VUMO_LOG_DIR", (data.path() / "logs").string()},
                {"VUMO_WEBHOOK_BIND", "127.0.0.1:0"},
                {"VUMO_ENGINE_BIND", "127.0.0.1:0"},
                {"JAXO_COMMS_BIND", "127.0.0.1:0"}},
               data.path());
  ASSERT_TRUE(engine.wait_for_output("break-glass socket at", 20s)) << engine.stderr_text();
  auto path = data.path() / "breakglass.sock";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(unix_request(path, "ping\n"), "pong\n");
  EXPECT_EQ(unix_request(path, "PING\n"), "err: unknown command 'PING'\n");
  std::string reset = unix_request(path, "  auth-reset  ");
  EXPECT_TRUE(reset.starts_with("ok: auth reset: users/sessions/epochs wiped")) << reset;
  EXPECT_TRUE(engine.wait_for_output("[VUMO] BREAK-GLASS FIRED", 5s));
}

}  // namespace
}  // namespace vumo::e2e
