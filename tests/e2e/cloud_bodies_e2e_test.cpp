// Cloud agent bodies on a real engine: a stand-in `docker` first on PATH
// records every call (fixtures/cloud-bodies/docker), and the python shim
// runs as a local body. What a body is given (arguments, environment,
// mounts, token), what it receives on its event stream, and how the engine
// restarts, replaces and finally stops it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

fs::path e2e_dir() { return fs::path(VUMO_E2E_SCRIPT_DIR); }

std::map<std::string, std::string> bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
std::map<std::string, std::string> admin() { return bearer(std::string(kE2eApiKey)); }

// Engine secrets the bodies must never see, set in the engine's environment.
const std::map<std::string, std::string> kEngineSecrets = {
    {"VUMO_SECRET_KEY", "5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7"},
    {"VUMO_OWNER_PASSWORD", "owner-pw-e2e-4c1d"},
};

// What the engine wrote to its standard error, counted.
size_t count_of(const Child& engine, const std::string& needle) {
  const std::string text = engine.stderr_text();
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}
bool wait_for_count(const Child& engine, const std::string& needle, size_t n, std::chrono::milliseconds timeout) {
  return wait_until([&] { return count_of(engine, needle) >= n; }, timeout, 20ms);
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One recorded docker call.
struct DockerCall {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string env_value(const std::string& name) const {
    for (const auto& e : env)
      if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
    return {};
  }
};

// The stand-in's folder: bin/docker and what it records.
struct DockerStandIn {
  TempDir dir;
  DockerStandIn() {
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(e2e_dir() / "fixtures" / "cloud-bodies" / "docker", dir.path() / "bin" / "docker");
    fs::permissions(dir.path() / "bin" / "docker", fs::perms::owner_all);
  }
  std::string path_env() const { return (dir.path() / "bin").string() + ":" + std::getenv("PATH"); }
  // Every call whose argv file is complete, in call order.
  std::vector<DockerCall> calls() const {
    std::vector<DockerCall> out;
    for (int n = 0;; ++n) {
      const fs::path call = dir.path() / "calls" / std::to_string(n);
      if (!fs::exists(call)) break;
      if (!fs::exists(call / "argv")) continue;  // still being written
      out.push_back({file_lines(call / "argv"), file_lines(call / "env")});
    }
    return out;
  }
  std::vector<DockerCall> runs() const {
    std::vector<DockerCall> out;
    for (auto& c : calls())
      if (!c.argv.empty() && c.argv[0] == "run") out.push_back(std::move(c));
    return out;
  }
  void touch(const char* name) const { std::ofstream(dir.path() / name) << ""; }
  void remove(const char* name) const { fs::remove(dir.path() / name); }
  bool exists(const char* name) const { return fs::exists(dir.path() / name); }
};

struct Engine {
  TempDir data;
  TempDir logs;
  std::string address;
  std::string base;
  std::unique_ptr<Child> child;

  void start(const std::string& board, std::map<std::string, std::string> extra) {
    std::ofstream(data.path() / "snapshot.toml") << board;
    auto env = isolated_engine_env(data);
    for (auto& [k, v] : kEngineSecrets) env[k] = v;
    for (auto& [k, v] : extra) env[k] = std::move(v);
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    ASSERT_TRUE(wait_until([&] { return !listening_address(*child).empty(); }, 60s)) << child->stderr_text();
    address = listening_address(*child);
    base = "http://" + address;
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 30s)) << child->stderr_text();
  }
  int stop() {
    child->kill_now(SIGTERM);
    return child->wait_exit(60s);
  }
  HttpResponse rpc(const std::string& token, const std::string& method) {
    return http_request("POST", base + "/cap/v1/rpc",
                        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", json::object()}}.dump(),
                        {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  }
};

std::string tool_node(std::string_view id, std::string_view name, int gx, std::string_view capability,
                      std::string_view env_var = "") {
  std::string out = snapshot_node(id, name, gx, "builtin-tool") + "capability = \"" + std::string(capability) + "\"\n" +
                    "tool_id = \"" + std::string(id) + "\"\n";
  if (!env_var.empty()) out += "tool_env_var = \"" + std::string(env_var) + "\"\n";
  return out + "\n";
}

const std::string kCloudAgent = "[agent_runtimes]\ncl1 = \"cloud\"\n\n";

TEST(CloudBodiesE2e, DockerBodiesGetTheirGrantsTokenAndContextAndAreReplacedWhenTheyStop) {
  DockerStandIn docker;
  TempDir allowed_tmp;
  const fs::path allowed = fs::canonical(allowed_tmp.path());
  fs::create_directories(allowed / "data");
  const std::string data_mount = (allowed / "data").string();

  // cl1 is granted net (a tool whose MAIL_TOKEN comes from the vault
  // "keys"), a mount under the allow-list and one outside it, and the vault
  // "extra" directly.
  const std::string board =
      kCloudAgent + snapshot_node("cl1", "Cloudy", 0) + tool_node("tnet", "Mail", 3, "net", "MAIL_TOKEN") +
      tool_node("tfs", "Files", 6, "fs:" + data_mount) + tool_node("tetc", "Etc", 9, "fs:/etc") +
      snapshot_node("keys", "keys", 12, "builtin-vault") + snapshot_node("extra", "extra", 15, "builtin-vault") +
      snapshot_wire("cl1", "tnet", "DataAccess") + snapshot_wire("tfs", "cl1", "DataAccess") +
      snapshot_wire("cl1", "tetc", "DataAccess") + snapshot_wire("tnet", "keys", "DataAccess") +
      snapshot_wire("cl1", "extra", "DataAccess");
  Engine e;
  e.start(board, {{"PATH", docker.path_env()},
                  {"VUMO_BODY_SPAWNER", "docker"},
                  {"VUMO_BODY_FS_ALLOW", allowed.string()},
                  {"VUMO_CLOUD_IMAGE", "vumo-e2e/body:test"},
                  {"JAXO_ROUTER_TOKEN", ""},
                  {"ANTHROPIC_API_KEY", ""}});
  auto& engine = *e.child;
  const std::string spawned = "[engine] CLOUD spawn body for agent cl1 pid=None -> dialing http://" + e.address;
  ASSERT_TRUE(engine.wait_for_output(spawned, 30s)) << engine.stderr_text();
  EXPECT_TRUE(
      engine.wait_for_output("[engine] cloud bodies: DockerSpawner (isolated non-root per-body containers)", 1s));

  // The run: named, not restarted by docker, memory-capped, secrets named
  // without values, net as a flag, the allowed mount only, the image last.
  auto runs = docker.runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& argv = runs[0].argv;
  auto follows = [&](const std::string& a, const std::string& b) {
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == a && argv[i + 1] == b) return true;
    return false;
  };
  EXPECT_TRUE(follows("--name", "jaxo-body-cl1"));
  EXPECT_TRUE(follows("--restart", "no"));
  EXPECT_TRUE(follows("--memory", "768m"));
  EXPECT_TRUE(follows("-e", "JAXO_TOKEN"));
  EXPECT_TRUE(follows("-e", "JAXO_CAP_NET=1"));
  EXPECT_TRUE(follows("-v", data_mount + ":" + data_mount));
  EXPECT_EQ(argv.back(), "vumo-e2e/body:test");
  for (const auto& a : argv) {
    EXPECT_EQ(a.find("/etc"), std::string::npos) << a;
    EXPECT_EQ(a.find("cap_"), std::string::npos) << a;
    EXPECT_EQ(a.find(kE2eApiKey), std::string::npos) << a;
    for (const auto& [name, value] : kEngineSecrets) EXPECT_EQ(a.find(value), std::string::npos) << a;
  }
  EXPECT_TRUE(engine.wait_for_output(
      "[engine] CW-2 capability 'fs:/etc' applied to body for agent cl1 — mount refused: not under VUMO_BODY_FS_ALLOW",
      1s));

  // The docker child's environment carries the token, and no engine secret.
  const std::string token = runs[0].env_value("JAXO_TOKEN");
  EXPECT_TRUE(std::regex_match(token, std::regex("cap_[0-9a-f]{64}"))) << token;
  for (const auto& entry : runs[0].env) {
    for (const char* name : {"VUMO_API_KEY=", "VUMO_SECRET_KEY=", "VUMO_OWNER_PASSWORD="})
      EXPECT_FALSE(entry.starts_with(name)) << entry;
    EXPECT_EQ(entry.find(kE2eApiKey), std::string::npos) << entry;
  }

  // The token opens a session; once the body's event stream is open, its
  // context arrives as a "config-<n>" message from the engine.
  auto hello = e.rpc(token, "session.hello");
  ASSERT_EQ(hello.status, 200) << hello.body;
  ASSERT_FALSE(json::parse(hello.body).contains("error")) << hello.body;
  TempDir listen_logs;
  Child listener("/usr/bin/python3", {(e2e_dir() / "cap_events_client.py").string(), e.base, token, "20", "config-"},
                 {}, listen_logs.path());
  ASSERT_EQ(listener.wait_exit(25s), 0) << listener.stdout_text() << listener.stderr_text();
  json config;
  std::istringstream heard(listener.stdout_text());
  for (std::string line; std::getline(heard, line);) {
    const auto event = json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "mailbox.message")
      config = json::parse(event.value("data", "{}"), nullptr, false);
  }
  ASSERT_TRUE(config.is_object()) << listener.stdout_text();
  EXPECT_TRUE(std::regex_match(config.value("message_id", ""), std::regex("config-[0-9]+"))) << config;
  EXPECT_EQ(config["kind"], "config");
  EXPECT_EQ(config["from"], "engine");
  for (const char* key : {"system_prompt", "projects", "harness", "model", "injected_context", "conversation"})
    EXPECT_TRUE(config["content"].contains(key)) << key << " in " << config;

  // A vault secret named like the body's own variables is skipped and
  // restarts nothing; the tool's secret restarts the body, and its value
  // reaches only the docker child's environment.
  const std::string cred_line = "[engine] CRED credential set changed for agent cl1 — respawning body (pid=None)";
  ASSERT_EQ(
      http_request("PUT", e.base + "/api/v1/secret/extra/JAXO_ENGINE_URL", "http://198.51.100.7:1", admin()).status,
      200);
  ASSERT_TRUE(engine.wait_for_output(
      "[engine] VAULT-1 vault 'extra' secret 'JAXO_ENGINE_URL' is not a name a body may be given — skipping", 15s))
      << engine.stderr_text();
  const std::string mail_secret = "mail-secret-e2e-93f1";
  ASSERT_EQ(http_request("PUT", e.base + "/api/v1/secret/keys/MAIL_TOKEN", mail_secret, admin()).status, 200);
  ASSERT_TRUE(engine.wait_for_output(cred_line, 15s)) << engine.stderr_text();
  ASSERT_TRUE(wait_for_count(engine, spawned, 2, 15s)) << engine.stderr_text();
  EXPECT_EQ(count_of(engine, cred_line), 1u) << "the skipped secret restarted nothing";
  runs = docker.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].env_value("MAIL_TOKEN"), mail_secret);
  EXPECT_TRUE(has(runs[1].argv, "MAIL_TOKEN"));
  EXPECT_FALSE(has(runs[1].argv, "JAXO_ENGINE_URL"));
  EXPECT_EQ(runs[1].env_value("JAXO_ENGINE_URL"), "");
  EXPECT_TRUE(has(runs[1].argv, "JAXO_ENGINE_URL=http://" + e.address));
  for (const auto& c : docker.calls())
    for (const auto& a : c.argv) EXPECT_EQ(a.find(mail_secret), std::string::npos) << a;
  EXPECT_EQ(engine.stderr_text().find(mail_secret), std::string::npos);
  EXPECT_EQ(engine.stdout_text().find(mail_secret), std::string::npos);
  const std::string second = runs[1].env_value("JAXO_TOKEN");
  EXPECT_NE(second, token);

  // The container stops: the engine says so and starts a new body with a
  // new token; the old one is refused.
  docker.touch("stopped");
  ASSERT_TRUE(engine.wait_for_output("[engine] CLOUD body for agent cl1 exited", 15s)) << engine.stderr_text();
  ASSERT_TRUE(wait_for_count(engine, spawned, 3, 15s)) << engine.stderr_text();
  runs = docker.runs();
  ASSERT_EQ(runs.size(), 3u);
  const std::string third = runs[2].env_value("JAXO_TOKEN");
  EXPECT_TRUE(std::regex_match(third, std::regex("cap_[0-9a-f]{64}"))) << third;
  EXPECT_NE(third, second);
  EXPECT_EQ(e.rpc(second, "session.hello").status, 401);
  EXPECT_EQ(e.rpc(token, "session.hello").status, 401);
  EXPECT_EQ(e.rpc(third, "session.hello").status, 200);

  // While an inspect takes 3 s the frame goes on: a prompt is answered well
  // before the inspect ends. (A liveness check, not a measurement: a blocked
  // frame would hold the answer for the rest of those 3 s.)
  docker.touch("slow-inspect");
  ASSERT_TRUE(wait_until([&] { return docker.exists("inspecting"); }, 15s));
  const auto asked = std::chrono::steady_clock::now();
  auto answer = http_request("POST", e.base + "/api/v1/prompt",
                             json{{"from", "tnet"}, {"to", "cl1"}, {"content", "are you there"}}.dump(), admin());
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_NE(answer.status, 0);
  EXPECT_LT(took, 2s) << "the prompt waited for docker inspect";
  docker.remove("slow-inspect");

  // At the end the engine removes its container and revokes the token.
  const size_t before_stop = docker.calls().size();
  EXPECT_EQ(e.stop(), 0) << engine.stderr_text();
  EXPECT_TRUE(engine.wait_for_output("[engine] CLOUD teardown body for agent cl1 (killed + token revoked)", 1s))
      << engine.stderr_text();
  const auto calls = docker.calls();
  bool removed = false;
  for (size_t i = before_stop; i < calls.size(); ++i)
    removed |= calls[i].argv == std::vector<std::string>{"rm", "-f", "jaxo-body-cl1"};
  EXPECT_TRUE(removed);
}

// A cloud agent placed with a budget is held to it from the placement on:
// its /api/v1/me shows it, its own placements may give no more than it has
// left, its usage counts against it, and its next body keeps it.
TEST(CloudBodiesE2e, PlacedBudgetsBindTheAgentAndItsChildren) {
  DockerStandIn docker;
  Engine e;
  e.start("agents = []\n", {{"PATH", docker.path_env()},
                            {"VUMO_BODY_SPAWNER", "docker"},
                            {"JAXO_AGENT_BUDGET_TOKENS", ""},
                            {"VUMO_AGENT_BUDGET_TOKENS", ""},
                            {"JAXO_ROUTER_TOKEN", ""},
                            {"ANTHROPIC_API_KEY", ""}});
  auto place = [&](const std::map<std::string, std::string>& auth, const std::string& name, uint64_t budget) {
    return http_request("POST", e.base + "/api/v1/place",
                        json{{"name", name}, {"prompt", "work"}, {"runtime", "cloud"}, {"budget", budget}}.dump(),
                        auth);
  };
  // The token of the agent's newest body, once `bodies` of them have started
  // (the engine logs a start after its docker run has returned).
  auto body_token = [&](const std::string& id, size_t bodies) {
    std::string token;
    wait_until(
        [&] {
          size_t seen = 0;
          for (const auto& run : docker.runs()) {
            if (!has(run.argv, "jaxo-body-" + id)) continue;
            ++seen;
            token = run.env_value("JAXO_TOKEN");
          }
          return seen >= bodies && count_of(*e.child, "[engine] CLOUD spawn body for agent " + id + " ") >= bodies;
        },
        30s);
    return token;
  };
  auto budget_of = [&](const std::string& token) {
    auto me = http_request("GET", e.base + "/api/v1/me", {}, bearer(token));
    EXPECT_EQ(me.status, 200) << me.body;
    return json::parse(me.body, nullptr, false).value("budget", json());
  };
  auto usage = [&](const std::string& token, int64_t tokens) {
    return http_request("POST", e.base + "/cap/v1/rpc",
                        json{{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "agent.usage"},
                             {"params", {{"model", "claude-haiku-4"}, {"input_tokens", tokens}}}}
                            .dump(),
                        {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  };
  auto budget_json = [](uint64_t budget, uint64_t spent) {
    return json{{"budget_tokens", budget}, {"spent_tokens", spent}, {"unlimited", budget == 0}};
  };

  // Places a cloud agent with 1000 tokens: its id and its first body's token
  // (both empty when it was not placed).
  auto placed_agent = [&](const std::map<std::string, std::string>& auth, const std::string& name) {
    auto placed = place(auth, name, 1000);
    EXPECT_EQ(placed.status, 200) << placed.body;
    const json answer = json::parse(placed.body, nullptr, false);
    EXPECT_EQ(answer.value("budget", json()), 1000) << placed.body;
    const std::string id = answer.value("id", "");
    return std::pair<std::string, std::string>{id, id.empty() ? "" : body_token(id, 1)};
  };

  const auto [alpha, alpha_token] = placed_agent(admin(), "alpha");
  ASSERT_FALSE(alpha_token.empty()) << e.child->stderr_text();
  EXPECT_EQ(budget_of(alpha_token), budget_json(1000, 0));

  auto over = place(bearer(alpha_token), "beta", 1001);
  EXPECT_EQ(over.status, 422) << over.body;
  EXPECT_EQ(json::parse(over.body, nullptr, false),
            (json{{"reason", "requested budget 1001 exceeds parent remaining 1000"}, {"status", "rejected"}}));
  const auto [beta, beta_token] = placed_agent(bearer(alpha_token), "beta");
  ASSERT_FALSE(beta_token.empty()) << e.child->stderr_text();
  EXPECT_EQ(budget_of(beta_token), budget_json(1000, 0));
  EXPECT_EQ(budget_of(alpha_token), budget_json(1000, 0));

  // What beta spends leaves it less to give.
  ASSERT_EQ(usage(beta_token, 400).status, 200);
  EXPECT_EQ(budget_of(beta_token), budget_json(1000, 400));
  auto beyond = place(bearer(beta_token), "gamma", 601);
  EXPECT_EQ(beyond.status, 422) << beyond.body;
  EXPECT_NE(beyond.body.find("requested budget 601 exceeds parent remaining 600"), std::string::npos) << beyond.body;

  // The containers stop; the new bodies run on the same budgets.
  docker.touch("stopped");
  const std::string alpha_again = body_token(alpha, 2);
  const std::string beta_again = body_token(beta, 2);
  ASSERT_NE(alpha_again, alpha_token) << e.child->stderr_text();
  ASSERT_NE(beta_again, beta_token) << e.child->stderr_text();
  EXPECT_EQ(budget_of(alpha_again), budget_json(1000, 0));
  EXPECT_EQ(budget_of(beta_again), budget_json(1000, 400));
  EXPECT_EQ(place(bearer(alpha_again), "delta", 1001).status, 422);
  EXPECT_EQ(e.stop(), 0) << e.child->stderr_text();
}

TEST(CloudBodiesE2e, ShimBodiesRunWithTheirOwnIdentityLogTheirStderrAndStopWithTheEngine) {
  const std::string board = kCloudAgent + snapshot_node("cl1", "Cloudy", 0);
  const std::map<std::string, std::string> shim_env = {
      {"VUMO_BODY_SPAWNER", ""},
      {"VUMO_CLAUDE_SHIM", (e2e_dir() / ".." / ".." / "guests" / "claude-agent" / "shim.py").string()},
      {"VUMO_SHIM_PYTHON", "/usr/bin/python3"},
      {"JAXO_ROUTER_TOKEN", ""},
      {"ANTHROPIC_API_KEY", ""}};
  Engine e;
  e.start(board, shim_env);
  auto& engine = *e.child;
  static const std::regex spawn_line(R"(\[engine\] CLOUD spawn body for agent cl1 pid=Some\(([0-9]+)\) -> dialing )");
  std::smatch m;
  std::string text;
  ASSERT_TRUE(wait_until(
      [&] {
        text = engine.stderr_text();
        return std::regex_search(text, m, spawn_line);
      },
      30s))
      << text;
  const std::string pid = m[1].str();

  // The shim's environment as the kernel shows it.
  std::vector<std::string> environ;
  {
    std::istringstream in(read_file(fs::path("/proc") / pid / "environ"));
    for (std::string entry; std::getline(in, entry, '\0');) environ.push_back(entry);
  }
  ASSERT_FALSE(environ.empty()) << "no /proc/" << pid << "/environ";
  EXPECT_TRUE(std::any_of(environ.begin(), environ.end(), [](const std::string& v) {
    return std::regex_match(v, std::regex("JAXO_TOKEN=cap_[0-9a-f]{64}"));
  }));
  EXPECT_TRUE(has(environ, "AGENT_ID=cl1"));
  EXPECT_TRUE(has(environ, "JAXO_CLAUDE_STUB=1"));
  for (const auto& entry : environ) {
    for (const char* name : {"VUMO_API_KEY=", "VUMO_SECRET_KEY=", "VUMO_OWNER_PASSWORD="})
      EXPECT_FALSE(entry.starts_with(name)) << entry;
    EXPECT_EQ(entry.find(kE2eApiKey), std::string::npos) << entry;
  }

  // The shim says on its standard error that its session is open; that
  // reaches agents/cl1.stderr.log beside the sink's log, owner-only.
  fs::path log;
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(e.data.path(), ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
          if (ec) break;
          if (it->path().filename() == "cl1.stderr.log" && it->path().parent_path().filename() == "agents" &&
              read_file(it->path()).find("shim: session ") != std::string::npos) {
            log = it->path();
            return true;
          }
        }
        return false;
      },
      30s))
      << engine.stderr_text();
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The engine's end takes the body with it: killed and reaped by the
  // engine itself, not left to notice its parent is gone.
  EXPECT_EQ(e.stop(), 0) << engine.stderr_text();
  EXPECT_TRUE(engine.wait_for_output("[engine] CLOUD kill body pid=Some(" + pid + ") agent=cl1", 1s))
      << engine.stderr_text();
  EXPECT_FALSE(fs::exists(fs::path("/proc") / pid)) << "shim " << pid << " outlived the engine";
  EXPECT_EQ(read_file(log).find("shim: engine gone"), std::string::npos);

  // The stop revoked the agent's principal for good; the next engine's body
  // still gets a token that opens a session.
  auto sessions = [&] {
    const std::string text = read_file(log);
    size_t n = 0;
    for (size_t at = text.find("shim: session "); at != std::string::npos; at = text.find("shim: session ", at + 1))
      ++n;
    return n;
  };
  const size_t before = sessions();
  e.start(board, shim_env);
  EXPECT_TRUE(wait_until([&] { return sessions() > before; }, 30s)) << read_file(log) << e.child->stderr_text();
  EXPECT_EQ(read_file(log).find("token refused"), std::string::npos) << read_file(log);
  EXPECT_EQ(e.stop(), 0);
}

// A body program that is not there: one line at start names it, the agent
// shows a failed body (the status clients and `vumo-cli list` read), and no
// body is started and lost over and over.
TEST(CloudBodiesE2e, AMissingBodyProgramIsOneLineAndADeadAgentNotAStartAfterStart) {
  const std::string board = kCloudAgent + snapshot_node("cl1", "Cloudy", 0);
  TempDir nothing;
  const std::string python = (nothing.path() / "python3").string();
  const std::string script = (nothing.path() / "shim.py").string();
  const struct {
    const char* missing;
    std::map<std::string, std::string> env;
    std::string reason;
  } cases[] = {
      {"interpreter", {{"VUMO_SHIM_PYTHON", python}}, python + " does not exist; VUMO_SHIM_PYTHON names"},
      {"script", {{"VUMO_CLAUDE_SHIM", script}}, "the shim script " + script + " is not a readable file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    auto env = c.env;
    env["VUMO_BODY_SPAWNER"] = "";
    Engine e;
    e.start(board, env);
    auto& engine = *e.child;
    auto status_of_cl1 = [&] {
      const auto listed = http_request("GET", e.base + "/api/v1/agents", {}, admin());
      const json body = json::parse(listed.body, nullptr, false);
      if (!body.is_object() || !body.contains("agents")) return std::string();
      for (const auto& a : body["agents"])
        if (a.value("id", "") == "cl1") return a.value("status", "");
      return std::string();
    };
    EXPECT_TRUE(wait_until([&] { return status_of_cl1() == "Dead"; }, 30s)) << status_of_cl1() << engine.stderr_text();
    // Longer than two reconciler periods (3 s): time for several starts,
    // were any tried.
    const auto watched_until = std::chrono::steady_clock::now() + 7s;
    while (std::chrono::steady_clock::now() < watched_until && count_of(engine, "CLOUD spawn") == 0) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(count_of(engine, "CLOUD spawn"), 0u) << engine.stderr_text();
    EXPECT_EQ(count_of(engine, "[engine] CLOUD bodies cannot start: "), 1u) << engine.stderr_text();
    EXPECT_EQ(count_of(engine, "ERROR [engine] CLOUD bodies cannot start: " + c.reason), 1u) << engine.stderr_text();
    EXPECT_EQ(status_of_cl1(), "Dead");
    EXPECT_EQ(e.stop(), 0) << engine.stderr_text();
  }
}

}  // namespace
}  // namespace vumo::e2e
