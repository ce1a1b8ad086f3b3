// The desktop client's start-up as a program: the registry listing, and the
// plain headless client that never touches the window system, keeps running
// and ends with status 0 soon after SIGTERM or SIGINT.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// The listing loads the registry as the client does: a missing file (in a
// folder that is not there yet) is saved seeded and private, and a damaged
// one is kept aside under a name the listing's standard error gives.
TEST(gui_startup_e2e, ListingSeedsAMissingRegistryAndKeepsADamagedOne) {
  const std::string seeded = "[SWARMS] 1 entries\n[SWARMS] name=local kind=LOCAL url=- data_dir=-\n[SWARMS] OK\n";
  TempDir dir;
  auto env = client_env(dir);
  const auto file = dir.path() / "not-yet" / "swarms.toml";
  env["VUMO_SWARMS_FILE"] = file.string();
  auto r = run_program(program_path("vumo-gui"), {"--headless-swarms"}, env, 30s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, seeded);
  ASSERT_TRUE(std::filesystem::exists(file)) << r.err;
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(read_file(file).find("name = \"local\""), std::string::npos) << read_file(file);

  const std::string damaged = "[[swarm]]\nname = \"box\"\nkind = \"sideways\"\n";
  std::ofstream(file, std::ios::trunc) << damaged;
  r = run_program(program_path("vumo-gui"), {"--headless-swarms"}, env, 30s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, seeded);
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with("swarms.toml.corrupt-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u) << r.err;
  EXPECT_EQ(read_file(kept[0]), damaged);
  EXPECT_EQ(read_file(file), damaged);  // replaced only by the next save
  EXPECT_NE(r.err.find("preserved the unparseable file at " + kept[0].string()), std::string::npos) << r.err;
}

TEST(gui_startup_e2e, PlainHeadlessRunsWithoutADisplayAndEndsCleanlyOnASignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    auto env = client_env(dir);
    Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
    ASSERT_TRUE(gui.wait_for_output("[gui] starting HEADLESS client @ 64 Hz, timeout 8s", 20s)) << gui.stderr_text();
    // What is tested is that nothing happens: the client is still up a
    // second on, until the signal ends it.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(gui.wait_exit(10ms), INT_MIN) << "ended on its own: " << gui.stderr_text();
    const auto t0 = std::chrono::steady_clock::now();
    gui.kill_now(sig);
    EXPECT_EQ(gui.wait_exit(3s), 0) << gui.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    const std::string err = gui.stderr_text();
    EXPECT_NE(err.find(sig == SIGTERM ? "[gui] SIGTERM received" : "[gui] SIGINT received"), std::string::npos) << err;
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
