// vumo-cli dev and restart in a workspace of stand-ins: the program is copied
// into the workspace's build/default/bin, beside stand-in programs, and a
// stand-in cmake on PATH writes down how it was asked to build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "engine_env.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CliDevWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(ws.path());
    std::ofstream(root / "CMakeLists.txt") << "# stand-in\n";
    std::ofstream(root / "CMakePresets.json") << "{}\n";
    fs::create_directories(root / "build" / "default" / "bin");
    cli_path = root / "build" / "default" / "bin" / "vumo-cli";
    fs::copy_file(program_path("vumo-cli"), cli_path);
    script(tools.path() / "cmake", "echo \"$PWD $*\" >> \"" + (tools.path() / "cmake.log").string() + "\"\nexit " +
                                       "${STANDIN_BUILD_STATUS:-0}\n");
    env["PATH"] = tools.path().string() + ":/usr/bin:/bin";
    env["JAXO_DATA_DIR"] = data.path().string();
    for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "VUMO_API_KEY",
                          "JAXO_API_KEY", "VUMO_DATA_DIR", "VUMO_SOCKET"}) {
      env[v] = "";
    }
  }
  static void script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  RunResult dev(const std::vector<std::string>& args) { return run_program(cli_path, args, env, 60s); }

  TempDir ws, tools, data;
  fs::path root, cli_path;
  std::map<std::string, std::string> env;
};

TEST_F(CliDevWorkspace, MissingProgramsEndBeforeAnythingStarts) {
  auto r = dev({"dev", "--skip-build"});
  EXPECT_EQ(r.status, 1);
  const std::string bin = (root / "build" / "default" / "bin").string();
  EXPECT_EQ(r.err, "[vumo dev] missing binaries (run without --skip-build first):\n           " + bin +
                       "/vumo-engine\n           " + bin + "/vumo-gui\n");
  EXPECT_FALSE(fs::exists(tools.path() / "cmake.log"));
}

TEST_F(CliDevWorkspace, TheGuisExitEndsDevAndTheEngine) {
  const fs::path pid_file = tools.path() / "engine.pid";
  script(root / "build" / "default" / "bin" / "vumo-engine",
         "echo $$ > \"" + pid_file.string() + "\"\nexec sleep 60\n");
  script(root / "build" / "default" / "bin" / "vumo-gui", "exit 3\n");
  auto r = dev({"dev"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err,
            "[vumo dev] building vumo-engine + vumo-gui...\n[vumo dev] starting vumo-engine (server)...\n"
            "[vumo dev] starting vumo-gui (client)...\n[vumo dev] vumo-gui exited — stopping vumo-engine...\n");
  EXPECT_EQ(read_file(tools.path() / "cmake.log"),
            root.string() + " --build --preset default --target vumo-engine vumo-gui\n");
  const int pid = std::stoi(read_file(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(CliDevWorkspace, FailedBuildsStopDevAndRestart) {
  env["STANDIN_BUILD_STATUS"] = "2";
  auto d = dev({"dev"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "[vumo dev] building vumo-engine + vumo-gui...\n[vumo dev] build failed — aborting.\n");
  auto r = dev({"restart"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vumo-cli] Building...\n[vumo-cli] Build failed! Aborting restart.\n");
  EXPECT_EQ(read_file(tools.path() / "cmake.log"), root.string() +
                                                       " --build --preset default --target vumo-engine vumo-gui\n" +
                                                       root.string() + " --build --preset default\n");
}

}  // namespace
}  // namespace vumo::e2e
