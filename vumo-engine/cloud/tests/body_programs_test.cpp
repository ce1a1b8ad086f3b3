// Where a body's programs are found and how their absence is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scoped_env.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"

namespace vumo::engine::cloud {
namespace {

namespace fs = std::filesystem;

TEST(BodyPrograms, AProgramIsFoundAsTheSpawnWouldFindIt) {
  vumo::testing::TempDir tmp;
  const fs::path dir = tmp.path();
  std::ofstream(dir / "tool") << "#!/bin/sh\n";
  fs::permissions(dir / "tool", fs::perms::owner_all);
  std::ofstream(dir / "plain") << "not runnable";
  fs::create_directories(dir / "sub");
  fs::permissions(dir / "sub", fs::perms::owner_all);
  const std::string d = dir.string();
  const struct {
    std::string program;
    std::optional<std::string> path;
    std::string error;  // empty: found
  } cases[] = {
      {"tool", d, ""},
      {"tool", d + "/missing::" + d, ""},
      {"plain", d, "plain is not on PATH (" + d + ")"},
      {"sub", d, "sub is not on PATH (" + d + ")"},
      {"missing", "", "missing is not on PATH ()"},
      {d + "/tool", std::nullopt, ""},
      {d + "/plain", d, d + "/plain is not an executable file"},
      {d + "/sub", d, d + "/sub is not an executable file"},
      {d + "/missing", d, d + "/missing does not exist"},
      {"tool", std::nullopt, "tool is not on PATH (/bin:/usr/bin)"},
      {"sh", std::nullopt, ""},
      {"", d, "no program named"},
  };
  for (const auto& c : cases) {
    auto found = check_executable(c.program, c.path);
    EXPECT_EQ(found ? std::string() : found.error(), c.error) << c.program << " on " << c.path.value_or("(unset)");
  }
}

// The default script lies beside the engine's program, wherever the engine
// was started from; a script named by the operator is taken as given.
TEST(BodyPrograms, TheShimIsTheOneBesideTheProgramUnlessOneIsNamed) {
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_CLAUDE_SHIM");
  env.unset("VUMO_SHIM_PYTHON");
  const auto p = shim_program(fs::path("/opt/vumo/bin"));
  EXPECT_EQ(p.interpreter, "python3");
  EXPECT_EQ(p.script, "/opt/vumo/share/vumo/guests/claude-agent/shim.py");
  EXPECT_EQ(shim_program(std::nullopt).script, "");
  EXPECT_EQ(check_shim_program(shim_program(std::nullopt), "/bin:/usr/bin").error(),
            "the engine's own folder is unknown (/proc/self/exe); VUMO_CLAUDE_SHIM names the shim script");

  env.set("VUMO_CLAUDE_SHIM", "relative/shim.py");
  env.set("VUMO_SHIM_PYTHON", "/usr/bin/python3");
  const auto named = shim_program(fs::path("/opt/vumo/bin"));
  EXPECT_EQ(named.script, "relative/shim.py");
  EXPECT_EQ(named.interpreter, "/usr/bin/python3");
  vumo::testing::TempDir tmp;
  const std::string missing = (tmp.path() / "missing" / "shim.py").string();
  EXPECT_EQ(check_shim_program({"/bin/sh", missing}, "/bin").error(),
            "the shim script " + missing + " is not a readable file; VUMO_CLAUDE_SHIM names another");
  const std::string empty_path = tmp.path().string();
  EXPECT_EQ(check_shim_program({"python3", missing}, empty_path).error(),
            "python3 is not on PATH (" + empty_path + "); VUMO_SHIM_PYTHON names the interpreter");

  // The build puts the real one where this program's default looks.
  ASSERT_TRUE(own_program_dir().has_value());
  env.unset("VUMO_CLAUDE_SHIM");
  env.unset("VUMO_SHIM_PYTHON");
  const auto built = shim_program(own_program_dir());
  EXPECT_TRUE(fs::is_regular_file(built.script)) << built.script;
}

}  // namespace
}  // namespace vumo::engine::cloud
