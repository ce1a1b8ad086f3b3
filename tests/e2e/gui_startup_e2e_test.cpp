// The desktop client's start-up as a program: the registry listing, and the
// plain headless client that never touches the window system, keeps running
// and ends with status 0 soon after SIGTERM or SIGINT.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "engine_env.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> client_env(const TempDir& dir) { return isolated_client_env(dir); }

TEST(gui_startup_e2e, ListingPrintsTheRegistryAndStartsNothing) {
  TempDir dir;
  auto env = client_env(dir);
  auto r = run_program(program_path("vumo-gui"), {"--headless-swarms", "--headless-cmd"}, env, 30s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[SWARMS] 1 entries\n[SWARMS] name=local kind=LOCAL url=- data_dir=-\n[SWARMS] OK\n");
  EXPECT_EQ(r.err.find("[gui] starting"), std::string::npos) << r.err;

  const auto file = dir.path() / "swarms.toml";
  std::ofstream(file) << "[[swarm]]\nname = \"local\"\nkind = \"local\"\ndata_dir = \"/srv/local\"\n"
                         "last_connected_epoch = 0\n\n[[swarm]]\nname = \"box\"\nkind = \"remote\"\n"
                         "url = \"https://ops:hunter2@box.example\"\napi_key = \"k\"\nlast_connected_epoch = 0\n";
  env["VUMO_SWARMS_FILE"] = file.string();
  r = run_program(program_path("vumo-gui"), {"--headless", "--headless-swarms"}, env, 30s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[SWARMS] 2 entries\n"
            "[SWARMS] name=local kind=LOCAL url=- data_dir=/srv/local\n"
            "[SWARMS] name=box kind=REMOTE url=https://box.example data_dir=-\n"
            "[SWARMS] OK\n");
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.err.find("[gui] starting"), std::string::npos) << r.err;
}

TEST(gui_startup_e2e, PlainHeadlessRunsWithoutADisplayAndEndsCleanlyOnASignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    auto env = client_env(dir);
    Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
    ASSERT_TRUE(gui.wait_for_output("[gui] starting HEADLESS client @ 64 Hz, timeout 8s", 20s)) << gui.stderr_text();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(gui.wait_exit(10ms), INT_MIN) << "ended on its own: " << gui.stderr_text();
    const auto t0 = std::chrono::steady_clock::now();
    gui.kill_now(sig);
    EXPECT_EQ(gui.wait_exit(3s), 0) << gui.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    const std::string err = gui.stderr_text();
    EXPECT_NE(err.find(sig == SIGTERM ? "[gui] SIGTERM received" : "[gui] SIGINT received"), std::string::npos) << err;
    EXPECT_EQ(err.find("driver not built"), std::string::npos) << err;
    EXPECT_EQ(err.find("GLFW"), std::string::npos) << err;
    EXPECT_EQ(err.find("workers still running"), std::string::npos) << err;
  }
}

TEST(gui_startup_e2e, TheWindowedClientWithoutADisplaySaysWhyAndFails) {
  TempDir dir;
  auto env = client_env(dir);
  auto r = run_program(program_path("vumo-gui"), {}, env, 30s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("[gui] the windowed client cannot start:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vumo::e2e
