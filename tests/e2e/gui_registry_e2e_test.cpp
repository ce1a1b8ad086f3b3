// The swarm registry the desktop client writes is the address book the
// command-line client's `login <swarm>` reads: a real engine, the registry
// saved through the client's own edits in a fresh data folder, and vumo-cli.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "scoped_env.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
namespace files = vumo::gui::files;

TEST(gui_registry_e2e, TheCliLogsInThroughTheRegistryTheClientWrites) {
  TempDir data, logs, cli_data;
  Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();

  {
    vumo::testing::ScopedEnv env;
    env.set("JAXO_DATA_DIR", cli_data.path().string());
    env.unset("VUMO_SWARMS_FILE");
    // Opened as the client opens it: the data directory's file.
    const auto registry = files::open_swarm_registry_file();
    auto saved = files::edit_swarm_registry(*registry, [&](files::SwarmRegistry& reg) {
      return files::upsert_swarm_entry(
          *registry, reg,
          files::SwarmEntry{
              .name = "remote", .kind = files::SwarmKind::Remote, .url = base, .api_key = std::string(kE2eApiKey)});
    });
    ASSERT_TRUE(saved) << saved.error();
    files::edit_swarm_registry(
        *registry, [&](files::SwarmRegistry& reg) { files::mark_swarm_connected(*registry, reg, "remote"); });
  }
  const auto file = cli_data.path() / "swarms.toml";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(read_file(file).starts_with("[[swarm]]\nname = \"local\"\n")) << read_file(file);

  std::map<std::string, std::string> env;
  for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY",
                        "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND",
                        "VUMO_SOCKET", "VUMO_CONTROL_URL", "http_proxy", "HTTP_PROXY"}) {
    env[v] = "";
  }
  env["JAXO_DATA_DIR"] = cli_data.path().string();
  auto login = run_program(program_path("vumo-cli"), {"login", "remote"}, env, 60s);
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_NE(login.out.find("via vumo-cli login remote"), std::string::npos) << login.out;
  auto who = run_program(program_path("vumo-cli"), {"whoami"}, env, 60s);
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("swarm:     " + base), std::string::npos) << who.out;
}

}  // namespace
}  // namespace vumo::e2e
