// The desktop client starting a local swarm's engine as programs: the real
// vumo-gui on a registry whose local swarm has no engine running finds the
// built vumo-engine, starts it on the swarm's fixed ports with an
// environment of its own, writes the binds, connects, redials when the
// engine dies, and stops the engine it started when it is told to quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "process_threads.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kControlJwt = "cp-jwt-never-for-engines";
constexpr const char* kOtherKey = "key-of-another-swarm";

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The n-th (from 1) "[swarm] local engine 'alpha' started (pid N)" line.
pid_t started_pid(const Child& gui, int nth) {
  static const std::regex line(R"(\[swarm\] local engine 'alpha' started \(pid (\d+)\))");
  const std::string text = gui.stdout_text();
  int seen = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    if (++seen == nth) return static_cast<pid_t>(std::stol((*it)[1].str()));
  }
  return 0;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

bool wait_count(const Child& gui, const std::string& needle, size_t n, std::chrono::milliseconds bound) {
  return wait_until([&] { return count_of(gui.stdout_text() + gui.stderr_text(), needle) >= n; }, bound, 50ms);
}

std::string environ_of(pid_t pid) {
  std::string text = read_file(fmt::format("/proc/{}/environ", pid));
  for (char& c : text) {
    if (c == '\0') c = '\n';
  }
  return text;
}

// A port nothing holds right now, the system's choice.
int system_port() { return RefusingPort().port(); }

// A registry whose most recent swarm is the local "alpha" in a folder of
// its own that does not exist yet; returns that folder. Its binds are hints
// of ports the system picked, so that tests and clients running at the same
// time do not race for the first ports of the ranges.
std::filesystem::path write_alpha_registry(const TempDir& dir) {
  const auto swarm_dir = dir.path() / "swarms" / "alpha";
  gui::files::SwarmRegistry reg = gui::files::seeded_swarm_registry();
  gui::files::SwarmEntry alpha;
  alpha.name = "alpha";
  alpha.data_dir = swarm_dir.string();
  alpha.engine_bind = fmt::format("127.0.0.1:{}", system_port());
  alpha.webhook_bind = fmt::format("127.0.0.1:{}", system_port());
  alpha.last_connected_epoch = 1;
  reg.swarm.push_back(alpha);
  std::ofstream(dir.path() / "data" / "swarms.toml") << gui::files::serialize_swarm_registry(reg).value();
  return swarm_dir;
}

std::map<std::string, std::string> alpha_client_env(const TempDir& dir) {
  auto env = isolated_client_env(dir);
  env["VUMO_SKIP_LOGIN"] = "1";
  env["VUMO_ENGINE_BIN"] = "";
  env["VUMO_WEBHOOK_BIND"] = "";
  env["JAXO_COMMS_BIND"] = "127.0.0.1:0";
  return env;
}

TEST(gui_switch_e2e, TheClientStartsALocalEngineOfItsOwnAndStopsItOnQuit) {
  TempDir dir;
  auto env = alpha_client_env(dir);
  env["VUMO_CONTROL_JWT"] = kControlJwt;
  env["VUMO_API_KEY"] = kOtherKey;
  const auto swarm_dir = write_alpha_registry(dir);
  Child gui(program_path("vumo-gui"), {"--headless-host"}, env, dir.path());
  ASSERT_TRUE(gui.wait_for_output("[swarm] connected to 'alpha' at ws://127.0.0.1:", 40s))
      << gui.stdout_text() << gui.stderr_text();
  const pid_t engine = started_pid(gui, 1);
  ASSERT_GT(engine, 0) << gui.stdout_text();

  // The ports: the swarm's own, never equal.
  std::smatch m;
  const std::string out = gui.stdout_text();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(ws=ws://127\.0\.0\.1:(\d+) http=127\.0\.0\.1:(\d+))"))) << out;
  const int ws = std::stoi(m[1].str()), http = std::stoi(m[2].str());
  EXPECT_NE(ws, http);

  // Its folder and configuration: private, the binds written, the engine's
  // own keys kept.
  struct stat st {};
  ASSERT_EQ(::stat(swarm_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto config = swarm_dir / "config.toml";
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string config_text = read_file(config);
  EXPECT_NE(config_text.find(fmt::format("engine_bind = \"127.0.0.1:{}\"", ws)), std::string::npos) << config_text;
  EXPECT_NE(config_text.find(fmt::format("webhook_bind = \"127.0.0.1:{}\"", http)), std::string::npos) << config_text;
  for (const char* key : {"api_key", "netcode_key", "secret_key"}) {
    EXPECT_NE(config_text.find(std::string(key) + " = \""), std::string::npos) << key << "\n" << config_text;
  }
  // The README's key recipe, as printed, works on the file the client wrote.
  const std::string readme = read_file(std::filesystem::path(VUMO_E2E_SCRIPT_DIR) / ".." / ".." / "README.md");
  std::smatch recipe;
  ASSERT_TRUE(std::regex_search(readme, recipe, std::regex(R"((sed -n 's/\^api_key = [^\n]*/p') ~/)"))) << "no recipe";
  const TempDir cli_home;
  auto login = run_program("/bin/bash",
                           {"-c", recipe[1].str() + " \"$1\" | \"$2\" login --url \"$3\" --stdin", "_", config.string(),
                            program_path("vumo-cli").string(), fmt::format("http://127.0.0.1:{}", http)},
                           {{"JAXO_DATA_DIR", (cli_home.path() / "data").string()},
                            {"HOME", cli_home.path().string()},
                            {"VUMO_API_KEY", ""}},
                           30s);
  EXPECT_EQ(login.status, 0) << recipe[1] << "\n" << login.out << login.err;
  EXPECT_NE(login.out.find("principal: operator"), std::string::npos) << login.out;
  const std::string registry = read_file(dir.path() / "data" / "swarms.toml");
  EXPECT_NE(registry.find(fmt::format("engine_bind = \"127.0.0.1:{}\"", ws)), std::string::npos) << registry;

  // None of the client's secrets reached the engine.
  const std::string engine_env = environ_of(engine);
  ASSERT_FALSE(engine_env.empty());
  EXPECT_NE(engine_env.find("VUMO_DATA_DIR=" + swarm_dir.string() + "\n"), std::string::npos) << engine_env;
  EXPECT_NE(engine_env.find(fmt::format("VUMO_ENGINE_BIND=127.0.0.1:{}\n", ws)), std::string::npos) << engine_env;
  for (const char* secret : {"VUMO_CONTROL_JWT", kControlJwt, "VUMO_API_KEY", kOtherKey, "VUMO_SESSION_TOKEN"}) {
    EXPECT_EQ(engine_env.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(read_file(swarm_dir / "engine.log").find("[engine] starting headless authoritative server"),
            std::string::npos);

  // The engine dying mid-session: the client redials at once, starts it again
  // on the same ports and connects.
  ::kill(engine, SIGKILL);
  ASSERT_TRUE(wait_count(gui, "event=mid-session-redial swarm=alpha", 1, 20s)) << gui.stderr_text();
  ASSERT_TRUE(wait_count(gui, "[swarm] connected to 'alpha' at ws://127.0.0.1:" + std::to_string(ws), 2, 40s))
      << gui.stdout_text() << gui.stderr_text();
  const pid_t second = started_pid(gui, 2);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(process_gone(engine));

  // Events made just before the quit are on disk, in a whole chain.
  std::smatch key;
  ASSERT_TRUE(std::regex_search(config_text, key, std::regex("api_key = \"([^\"]+)\"")));
  auto placed = http_request("POST", fmt::format("http://127.0.0.1:{}/api/v1/place", http),
                             json{{"name", "LastWords"}, {"node_kind", "context"}, {"gx", 4}, {"gy", 4}}.dump(),
                             {{"authorization", "Bearer " + key[1].str()}, {"content-type", "application/json"}});
  ASSERT_EQ(placed.status, 200) << placed.body;
  gui.kill_now(SIGTERM);
  EXPECT_EQ(gui.wait_exit(10s), 0) << gui.stderr_text();
  EXPECT_TRUE(vumo::testing::wait_group_gone(second, 1s)) << "the engine or a process of its group is left";
  EXPECT_NE(read_file(swarm_dir / "engine.log").find("[engine] shutdown complete"), std::string::npos);
  const auto lines = file_lines(swarm_dir / "events.jsonl");
  ASSERT_FALSE(lines.empty());
  // The placement, then at most the checkpoints of the shutdown.
  size_t last = lines.size();
  while (last > 0 && lines[last - 1].find("\"kind\":\"chain.checkpoint\"") != std::string::npos) --last;
  ASSERT_GT(last, 0u);
  EXPECT_NE(lines[last - 1].find("LastWords"), std::string::npos) << lines[last - 1];
  auto check = run_program(
      "/usr/bin/python3",
      {(std::filesystem::path(VUMO_E2E_SCRIPT_DIR) / "chain_check.py").string(), (swarm_dir / "events.jsonl").string()},
      {}, 30s);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A client that is killed outright takes its engine with it too.
TEST(gui_switch_e2e, AnEngineDoesNotOutliveAKilledClient) {
  TempDir dir;
  const auto env = alpha_client_env(dir);
  write_alpha_registry(dir);
  Child gui(program_path("vumo-gui"), {"--headless-host"}, env, dir.path());
  ASSERT_TRUE(gui.wait_for_output("[swarm] connected to 'alpha' at ws://127.0.0.1:", 40s))
      << gui.stdout_text() << gui.stderr_text();
  const pid_t engine = started_pid(gui, 1);
  ASSERT_GT(engine, 0);
  gui.kill_now(SIGKILL);
  gui.wait_exit(5s);
  EXPECT_TRUE(vumo::testing::wait_group_gone(engine, 10s)) << "the engine outlived its client";
  EXPECT_NE(read_file(dir.path() / "swarms" / "alpha" / "engine.log").find("[engine] shutdown complete"),
            std::string::npos);
}

}  // namespace
}  // namespace vumo::e2e
