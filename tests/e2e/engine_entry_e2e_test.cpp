// The programs as a newcomer meets them, run from a folder outside the
// checkout: what `--help` and `--version` answer (and that asking creates
// nothing), where a running engine says it listens, and its JSON log, which
// holds every line its terminal shows.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/core/config.hpp"
#include "vumo/core/engine_listen.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

bool is_empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

TEST(EngineEntry, HelpAndVersionAnswerAndCreateNothingOtherArgumentsAreRefused) {
  const std::string help =
      R"(vumo-engine 0\.1\.0-[0-9a-f]{12}: [^\n]*\n\nUsage: vumo-engine \[--help \| --version\]\n[\s\S]*)";
  const std::string refused = R"(vumo-engine: unknown argument "ARG" \(usage: vumo-engine \[--help \| --version\]\)\n)";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // regex
    std::string err;  // regex, ARG for the refused argument
  } cases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--version", "--help"}, 0, help, ""},
      {{"--version"}, 0, R"(vumo-engine 0\.1\.0-[0-9a-f]{12}\n)", ""},
      {{"--bogus"}, 2, "", std::regex_replace(refused, std::regex("ARG"), "--bogus")},
      {{"--help", "--bogus"}, 2, "", std::regex_replace(refused, std::regex("ARG"), "--bogus")},
      {{"serve"}, 2, "", std::regex_replace(refused, std::regex("ARG"), "serve")},
      {{"--version=1"}, 2, "", std::regex_replace(refused, std::regex("ARG"), "--version=1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    TempDir home, data, here;
    std::map<std::string, std::string> env = isolated_engine_env(data);
    env["HOME"] = home.path().string();
    env["VUMO_LOG_DIR"] = "";
    env["JAXO_LOG_DIR"] = "";
    env["XDG_STATE_HOME"] = "";
    env["XDG_DATA_HOME"] = "";
    const auto r = run_program(program_path("vumo-engine"), c.args, env, 30s, here.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    // No keys, data directory, log or socket came of it.
    EXPECT_TRUE(is_empty_folder(data.path()));
    EXPECT_TRUE(is_empty_folder(home.path()));
    EXPECT_TRUE(is_empty_folder(here.path()));
  }
}

TEST(GuiEntry, HelpAndVersionAnswerWithoutADisplayAndCreateNothing) {
  TempDir dir, here;
  const auto env = isolated_client_env(dir);
  const auto help = run_program(program_path("vumo-gui"), {"--help"}, env, 30s, here.path());
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("vumo-gui 0.9.0: ")) << help.out;
  EXPECT_NE(help.out.find("\nUsage: vumo-gui "), std::string::npos) << help.out;
  for (const char* sw : {"--headless-swarms", "--headless-host", "--headless-predicted-observe", "--headless-cmd",
                         "--headless-blueprint-journey", "--version"}) {
    EXPECT_NE(help.out.find("  " + std::string(sw) + " "), std::string::npos) << sw;
  }
  const auto version = run_program(program_path("vumo-gui"), {"--version", "--headless-cmd"}, env, 30s, here.path());
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "vumo-gui 0.9.0\n");
  for (const char* sub : {"home", "data", "run"}) EXPECT_TRUE(is_empty_folder(dir.path() / sub)) << sub;
  EXPECT_TRUE(is_empty_folder(here.path()));
  // A switch of its own still runs as before.
  const auto listing = run_program(program_path("vumo-gui"), {"--headless-swarms"}, env, 30s, here.path());
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_TRUE(listing.out.ends_with("[SWARMS] OK\n")) << listing.out;
}

// An engine started on ports of the system's choosing, from a folder outside
// the checkout, ready to answer.
struct Engine {
  TempDir data, logs, here;
  std::unique_ptr<Child> child;

  void start(std::map<std::string, std::string> extra = {}) {
    auto env = isolated_engine_env(data);
    for (auto& [k, v] : extra) env[k] = std::move(v);
    child =
        std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path(), here.path());
    ASSERT_TRUE(child->wait_for_output("[engine] first Update tick complete", 60s)) << child->stderr_text();
  }
  int stop() {
    child->kill_now(SIGTERM);
    return child->wait_exit(60s);
  }
  fs::path listen_file() const { return data.path() / "engine-listen.toml"; }
};

TEST(EngineListenFile, HoldsTheBoundAddressesUntilItsEngineStops) {
  Engine e;
  e.start();
  auto& engine = *e.child;
  const std::string text = read_file(e.listen_file());
  EXPECT_TRUE(text.starts_with(
      "# The addresses this vumo-engine listens on; rewritten at each start, removed at a clean stop.\n"))
      << text;
  auto listen = core::parse_engine_listen(text);
  ASSERT_TRUE(listen) << listen.error() << "\n" << text;
  EXPECT_EQ(listen->pid, static_cast<uint32_t>(engine.pid()));
  EXPECT_EQ(listen->webhook_bind, listening_address(engine));
  EXPECT_EQ(listen->engine_bind, "127.0.0.1:" + std::to_string(link_port(engine)));
  std::smatch relay;
  const std::string err = engine.stderr_text();
  ASSERT_TRUE(std::regex_search(err, relay, std::regex(R"(\[media\] comms ON — relay bound (\S+) )"))) << err;
  EXPECT_EQ(listen->media_bind, relay[1].str());
  EXPECT_NE(text.find("webhook_bind = \"" + listen->webhook_bind + "\"\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(e.listen_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto health = http_request("GET", "http://" + listen->webhook_bind + "/healthz");
  EXPECT_EQ(health.body, "ok");
  // The override stays out of the operator's settings.
  auto config = core::parse_config(read_file(e.data.path() / "config.toml"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->webhook_bind, "127.0.0.1:7777");
  EXPECT_EQ(e.stop(), 0) << engine.stderr_text();
  EXPECT_FALSE(fs::exists(e.listen_file()));

  // Another engine took the folder meanwhile: its record stays.
  e.start();
  const std::string other = "pid = 1\nwebhook_bind = \"127.0.0.1:1\"\n";
  std::ofstream(e.listen_file()) << other;
  EXPECT_EQ(e.stop(), 0) << e.child->stderr_text();
  EXPECT_EQ(read_file(e.listen_file()), other);
}

// (time, level, component, text) of one terminal line or one record.
using Shown = std::tuple<std::string, std::string, std::string, std::string>;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A short session (start, a warning, a cloud agent placed and its body's
// lines, a stop): the JSON log holds one record for each line the terminal
// showed, with its time, level, tag and text, and every line shows its time.
TEST(EngineLog, TheJsonLogHoldsEveryLineTheTerminalShows) {
  Engine e;
  const std::string home = e.data.path().string();
  e.start({{"HOME", home},
           {"VUMO_MANAGERS", "not-an-entry"},
           {"JAXO_ROUTER_TOKEN", ""},
           {"ANTHROPIC_API_KEY", ""},
           {"VUMO_BODY_SPAWNER", ""}});
  auto& engine = *e.child;
  const std::string base = "http://" + listening_address(engine);
  const auto placed = http_request("POST", base + "/api/v1/place",
                                   json{{"name", "Scout"}, {"prompt", "look around"}, {"runtime", "cloud"}}.dump(), [] {
                                     auto h = admin();
                                     h["Content-Type"] = "application/json";
                                     return h;
                                   }());
  ASSERT_EQ(placed.status, 200) << placed.body;
  const std::string id = json::parse(placed.body).value("id", "");
  ASSERT_FALSE(id.empty()) << placed.body;
  EXPECT_TRUE(engine.wait_for_output("INFO [body " + id + "] shim: session ", 30s)) << engine.stderr_text();
  EXPECT_EQ(e.stop(), 0) << engine.stderr_text();

  EXPECT_EQ(engine.stdout_text(), "");
  std::vector<Shown> terminal;
  static const std::regex line_shape(R"((\d\d:\d\d:\d\d\.\d{3})Z (INFO|WARN|ERROR) (?:\[([^\]]+)\] )?(.*))");
  std::istringstream err(engine.stderr_text());
  for (std::string line; std::getline(err, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_shape)) << "a line without its time: " << line;
    terminal.emplace_back(m[1].str(), m[2].str(), m[3].str(), replace_all(m[4].str(), home, "~"));
  }
  std::vector<Shown> recorded;
  std::istringstream log(read_file(e.data.path() / "logs" / "vumo-engine.jsonl"));
  for (std::string line; std::getline(log, line);) {
    const json r = json::parse(line);
    if (r["attributes"].value("event.code", "") != "log.line") continue;
    recorded.emplace_back(r.value("timestamp", "").substr(11, 12), r.value("severity_text", ""),
                          r["attributes"].value("component", ""), r.value("body", ""));
  }
  // Lines of different threads may reach the queue in another order than
  // the terminal.
  std::sort(terminal.begin(), terminal.end());
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, terminal);
  for (const auto& [what, needle] :
       std::vector<std::pair<std::string, std::string>>{{"WARN", "VUMO_MANAGERS entry not email:password"},
                                                        {"INFO", "shim: session "},
                                                        {"INFO", "shutdown complete"}}) {
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(), [&](const Shown& s) {
      return std::get<1>(s) == what && std::get<3>(s).find(needle) != std::string::npos;
    })) << needle;
  }
}

// The log folder is VUMO_LOG_DIR, used untrimmed, and JAXO_LOG_DIR only when
// VUMO_LOG_DIR is blank.
TEST(EngineLog, TheLogFolderIsVumoLogDirThenJaxoLogDir) {
  const struct {
    const char* name;
    bool vumo_given;
  } cases[] = {{"both given", true}, {"VUMO_LOG_DIR blank", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    TempDir vumo, jaxo;
    const fs::path vumo_logs = vumo.path() / "logs ";  // the blank is part of the folder's name
    e.start({{"VUMO_LOG_DIR", c.vumo_given ? vumo_logs.string() : " \t"}, {"JAXO_LOG_DIR", jaxo.path().string()}});
    EXPECT_EQ(e.stop(), 0) << e.child->stderr_text();
    const fs::path chosen = c.vumo_given ? vumo_logs : jaxo.path();
    const std::string log = read_file(chosen / "vumo-engine.jsonl");
    EXPECT_NE(log.find("first Update tick complete"), std::string::npos) << log;
    EXPECT_EQ(fs::exists(jaxo.path() / "vumo-engine.jsonl"), !c.vumo_given);
    EXPECT_FALSE(fs::exists(vumo.path() / "logs"));
    EXPECT_FALSE(fs::exists(e.data.path() / "logs"));
  }
}

}  // namespace
}  // namespace vumo::e2e
