// Which engine vumo-cli talks to, and what it keeps, against real engines:
// two engines on one machine, each found through its own data directory
// whatever its config.toml says; a login key the engine refuses is never
// kept; and the exit codes a script sees. The client runs from a folder of
// its own, outside the checkout, as an operator's shell does.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every variable the client reads, cleared, and the data directory set.
std::map<std::string, std::string> cli_env(const fs::path& data) {
  std::map<std::string, std::string> env;
  for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY",
                        "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS", "VUMO_DATA_DIR",
                        "VUMO_WEBHOOK_BIND", "VUMO_SOCKET", "VUMO_CONTROL_URL"}) {
    env[v] = "";
  }
  env["JAXO_DATA_DIR"] = data.string();
  return env;
}

// `program` run in `folder`, with `input` on its standard input.
RunResult run_in(const fs::path& folder, const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& input = "") {
  std::vector<std::string> argv{"-c",  R"(cd "$1" && shift && printf '%s' "$1" | { shift; exec "$@"; })",
                                "sh",  folder.string(),
                                input, program_path(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program("/bin/sh", argv, env, 30s);
}

// An engine of its own data directory: it makes its admin key and keeps it
// in config.toml, and its HTTP API listens on a port the system picks, so
// config.toml's webhook_bind is not where it listens.
struct Engine {
  explicit Engine(const TempDir& data) : data(data) {
    auto env = isolated_engine_env(data);
    env["VUMO_API_KEY"] = "";
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    port = api_port(*child);
    url = "http://127.0.0.1:" + std::to_string(port);
  }
  bool ready() const { return port != 0 && wait_for_http(url + "/healthz", "ok", 60s); }
  std::string key() const {
    std::smatch m;
    const std::string config = read_file(data.path() / "config.toml");
    return std::regex_search(config, m, std::regex(R"re((^|\n)api_key = "([^"]+)")re")) ? m[2].str() : "";
  }
  // What an earlier start or an operator's edit may have left in config.toml.
  void config_names(const std::string& address) const {
    const fs::path path = data.path() / "config.toml";
    std::string config = read_file(path);
    static const std::regex bind(R"((^|\n)webhook_bind = "[^"]*"\n)");
    const std::string line = "webhook_bind = \"" + address + "\"\n";
    config = std::regex_search(config, bind) ? std::regex_replace(config, bind, "$1" + line) : config + line;
    std::ofstream(path, std::ios::trunc) << config;
  }
  const TempDir& data;
  TempDir logs;
  std::unique_ptr<Child> child;
  int port = 0;
  std::string url;
};

std::string masked(const std::string& key) { return key.substr(0, 6) + "…"; }

// The reported fault: an engine started on another port than its
// config.toml names. Here each config.toml names the other engine's port,
// so a client that believed config.toml would drive the other engine.
TEST(CliEngineChoice, TwoEnginesOnOneMachineEachReachedThroughItsDataDirectory) {
  TempDir data_a, data_b, work;
  Engine a(data_a), b(data_b);
  ASSERT_TRUE(a.ready()) << a.child->stderr_text();
  ASSERT_TRUE(b.ready()) << b.child->stderr_text();
  ASSERT_NE(a.key(), "");
  ASSERT_NE(a.key(), b.key());
  a.config_names("127.0.0.1:" + std::to_string(b.port));
  b.config_names("127.0.0.1:" + std::to_string(a.port));

  for (const Engine* e : {&a, &b}) {
    auto who = run_in(work.path(), "vumo-cli", {"whoami"}, cli_env(e->data.path()));
    EXPECT_EQ(who.status, 0) << who.err;
    EXPECT_EQ(who.out, "principal: operator (token-proven)\nswarm:     local engine " + e->url + "  (key " +
                           masked(e->key()) + ", via config.toml)\n");
  }
  // What one writes, the other does not hold.
  auto wrote = run_in(work.path(), "vumo-cli", {"write", "notes/which", "engine a"}, cli_env(data_a.path()));
  EXPECT_EQ(wrote.status, 0) << wrote.err;
  auto from_a = run_in(work.path(), "vumo-cli", {"read", "notes/which"}, cli_env(data_a.path()));
  EXPECT_EQ(from_a.status, 0) << from_a.err;
  EXPECT_EQ(from_a.out, "engine a");
  EXPECT_EQ(run_in(work.path(), "vumo-cli", {"read", "notes/which"}, cli_env(data_b.path())).status, 4);

  // Once A is gone, its data directory names an engine nowhere; the client
  // says so rather than report or use an address where nothing answers.
  a.child->kill_now(SIGTERM);
  EXPECT_EQ(a.child->wait_exit(30s), 0) << a.child->stderr_text();
  RefusingPort nowhere;
  const std::string address = "127.0.0.1:" + std::to_string(nowhere.port());
  a.config_names(address);
  auto gone = run_in(work.path(), "vumo-cli", {"whoami"}, cli_env(data_a.path()));
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_TRUE(gone.err.starts_with("Error: no engine answers at http://" + address + " for the data directory " +
                                   data_a.path().string() + ".\n"))
      << gone.err;
}

// `echo wrongkey | vumo-cli login --url … --stdin` once saved the key and
// said "principal: operator".
TEST(CliEngineChoice, LoginKeepsOnlyAKeyTheEngineAccepts) {
  TempDir data, mine, work;
  Engine engine(data);
  ASSERT_TRUE(engine.ready()) << engine.child->stderr_text();
  const fs::path target = mine.path() / "cli-target.toml";
  const auto env = cli_env(mine.path());

  auto refused = run_in(work.path(), "vumo-cli", {"login", "--url", engine.url, "--stdin"}, env, "wrongkey\n");
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "login: the engine at " + engine.url + " refused the key (unauthorized) — nothing was saved.\n");
  EXPECT_FALSE(fs::exists(target));

  // An earlier login stays as it was, bytes and mode.
  std::ofstream(target) << "swarm = \"earlier\"\n";
  ::chmod(target.c_str(), 0600);
  refused = run_in(work.path(), "vumo-cli", {"login", "--url", engine.url, "--stdin"}, env, "wrongkey\n");
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(read_file(target), "swarm = \"earlier\"\n");

  auto accepted = run_in(work.path(), "vumo-cli", {"login", "--url", engine.url, "--stdin"}, env, engine.key() + "\n");
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_TRUE(accepted.out.starts_with("principal: operator (token-proven)\n")) << accepted.out;
  EXPECT_EQ(read_file(target), "url = \"" + engine.url + "\"\napi_key = \"" + engine.key() + "\"\n");
}

// The README's walk-through logs in to this machine's own engine. That is
// remote mode like any login: the verbs that need the local engine are
// refused with the way back, and after `logout` the same verb reaches the
// engine of this data directory. A login to an engine elsewhere is refused
// the same way, before anything is sent.
TEST(CliEngineChoice, ALoginToThisMachinesEngineLeavesLocalVerbsALogoutAway) {
  TempDir data, work;
  Engine engine(data);
  ASSERT_TRUE(engine.ready()) << engine.child->stderr_text();
  const auto env = cli_env(data.path());
  auto login = run_in(work.path(), "vumo-cli", {"login", "--url", engine.url, "--stdin"}, env, engine.key() + "\n");
  ASSERT_EQ(login.status, 0) << login.err;

  auto refusal = [](const std::string& program, const std::string& verb, const std::string& url) {
    return "'" + verb + "' is not available in remote/agent mode — it runs only against a local engine. Run `" +
           program + " help` for the verbs that work here.\n(targeting vumo-cli login (" + url + ") — `" + program +
           " logout` to use the local engine)\n";
  };
  const std::vector<std::vector<std::string>> local_only = {{"webhook", "test", "deploy"},
                                                            {"dev", "--skip-build"},
                                                            {"restart", "--skip-build"},
                                                            {"screenshot"},
                                                            {"pipe", "1", "1"},
                                                            {"update", "a", "--name", "b"},
                                                            {"remove", "n1"},
                                                            {"run", "s"}};
  for (const char* program : {"vumo-cli", "jaxo"}) {
    for (const auto& words : local_only) {
      auto r = run_in(work.path(), program, words, env);
      EXPECT_EQ(r.status, 1) << program << " " << words[0];
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refusal(program, words[0], engine.url));
    }
  }

  auto logout = run_in(work.path(), "vumo-cli", {"logout"}, env);
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.out, "Logged out — vumo-cli now targets the local engine.\n");
  auto local = run_in(work.path(), "vumo-cli", {"webhook", "test", "deploy", "--body", R"({"a":1})"}, env);
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_TRUE(local.out.starts_with("404 Not Found\n")) << local.out;

  // An engine off this machine, as a login to it leaves the file.
  std::ofstream(data.path() / "cli-target.toml", std::ios::trunc)
      << "url = \"https://box.example\"\napi_key = \"" << engine.key() << "\"\n";
  for (const auto& words : local_only) {
    auto r = run_in(work.path(), "vumo-cli", words, env);
    EXPECT_EQ(r.status, 1) << words[0];
    EXPECT_EQ(r.err, refusal("vumo-cli", words[0], "https://box.example"));
  }
}

// One rule for a refused credential, whichever verb meets it: exit 3. The
// engine refuses an agent token the client holds; with VUMO_DATA_DIR naming
// the swarm the client knows the admin key and fails closed before the verb
// runs; without it the verb meets the engine's 401 itself.
TEST(CliEngineChoice, ARefusedTokenExitsThreeFromEveryVerb) {
  TempDir data, work;
  Engine engine(data);
  ASSERT_TRUE(engine.ready()) << engine.child->stderr_text();
  const std::vector<std::vector<std::string>> verbs = {
      {"list"},
      {"msg", "bob", "hello"},
      {"ls"},
      {"ls", "customers"},
      {"read", "notes"},
      {"write", "notes", "x"},
      {"secret", "list", "keys"},
      {"wire", "a", "b"},
      {"grant", "notes", "to", "a"},
      {"start", "a"},
      {"loop", "fire", "l"},
      {"connections", "a"},
      {"run-script", "s1"},
      {"place", "context", "Notes", "1", "1"},
  };
  struct Session {
    const char* name;
    bool names_the_swarm;
  } sessions[] = {{"fails closed", true}, {"the verb meets the 401", false}};
  for (const auto& session : sessions) {
    SCOPED_TRACE(session.name);
    auto env = cli_env(data.path());
    env["VUMO_ENGINE_URL"] = engine.url;
    env["JAXO_TOKEN"] = "cap_refused";
    if (session.names_the_swarm) env["VUMO_DATA_DIR"] = data.path().string();
    for (const auto& words : verbs) {
      auto r = run_in(work.path(), "vumo-cli", words, env);
      EXPECT_EQ(r.status, 3) << words[0] << ": " << r.err;
      if (session.names_the_swarm) {
        EXPECT_NE(r.err.find("REFUSED this session's token, and this CLI FAILS CLOSED"), std::string::npos)
            << words[0] << ": " << r.err;
      }
    }
  }
}

// The codes of the CLI's own header, as a script sees them, under both of
// the program's names (the build puts `jaxo` beside vumo-cli).
TEST(CliEngineChoice, ExitCodesAgainstARealEngine) {
  TempDir data, work;
  Engine engine(data);
  ASSERT_TRUE(engine.ready()) << engine.child->stderr_text();
  engine.config_names("127.0.0.1:" + std::to_string(engine.port));
  const auto env = cli_env(data.path());
  struct Case {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"wire", "a", "nosuch"}, 4}, {{"place", "agent"}, 2},  {{"read", "nosuch"}, 4}, {{"ls", "nosuch"}, 4},
      {{"start", "nosuch"}, 4},     {{"token", "nosuch"}, 4}, {{"frobnicate"}, 2},     {{"init"}, 2},
      {{"version", "--bogus"}, 2},  {{"help", "help"}, 0},    {{"whoami"}, 0},
  };
  for (const char* program : {"vumo-cli", "jaxo"}) {
    for (const auto& c : cases) {
      auto r = run_in(work.path(), program, c.words, env);
      EXPECT_EQ(r.status, c.status) << program << " " << c.words[0] << ": " << r.err;
    }
  }
  auto named = run_in(work.path(), "jaxo", {"read", "nosuch"}, env);
  EXPECT_EQ(named.err, "no node or key 'nosuch' — try `jaxo ls` or `jaxo connections`\n");
  auto usage = run_in(work.path(), "jaxo", {"place", "agent"}, env);
  EXPECT_NE(usage.err.find("Usage: jaxo place agent <name>"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace vumo::e2e
