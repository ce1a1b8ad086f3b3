// vumo-cli against the real engine and against a small stand-in engine
// (python3): identity, token minting, the break-glass reset, the remote list
// and the fail-closed handling of a refused agent token.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

// Every variable the client reads, cleared, and the data directory set.
std::map<std::string, std::string> cli_env(const TempDir& data) {
  std::map<std::string, std::string> env;
  for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY",
                        "VUMO_API_KEY", "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS",
                        "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND", "VUMO_SOCKET"}) {
    env[v] = "";
  }
  env["JAXO_DATA_DIR"] = data.path().string();
  return env;
}

RunResult cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return run_program(program_path("vumo-cli"), args, env, 30s);
}

void write_config(const TempDir& data, int port, std::string_view key) {
  std::ofstream(data.path() / "config.toml") << "webhook_bind = \"127.0.0.1:" << port << "\"\napi_key = \"" << key
                                             << "\"\n";
}

class CliRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    port = free_port();
    auto env = isolated_engine_env(data);
    env["VUMO_WEBHOOK_BIND"] = "127.0.0.1:" + std::to_string(port);
    engine = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine->stderr_text();
    // The client finds the engine the way an operator's shell does: through
    // the data directory's config.toml (written for it once the engine runs).
    write_config(data, port, kE2eApiKey);
  }
  TempDir data, logs;
  int port = 0;
  std::string base;
  std::unique_ptr<Child> engine;
};

TEST_F(CliRealEngine, WhoamiTokenAndAuthReset) {
  auto env = cli_env(data);
  auto who = cli({"whoami"}, env);
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.out, "principal: operator (token-proven)\nswarm:     local engine " + base +
                         "  (key e2e-ad…, via config.toml)\n");
  auto json = cli({"whoami", "--json"}, env);
  EXPECT_EQ(json.out, R"({"engine":")" + base + R"(","identity":"token-proven","principal":"operator","swarm":"local engine )" +
                          base + "  (key e2e-ad…, via config.toml)\"}\n");

  auto ghost = cli({"token", "ghost"}, env);
  EXPECT_EQ(ghost.status, 1);
  EXPECT_EQ(ghost.err, "not found: no agent node 'ghost'\n");

  auto agent_env = env;
  agent_env["JAXO_TOKEN"] = "cap_not_an_admin";
  auto agent = cli({"token", "a"}, agent_env);
  EXPECT_EQ(agent.status, 1);
  EXPECT_NE(agent.err.find("token: minting is ADMIN-only, but the current bearer is an agent token.\nRun from an "
                           "operator shell (config.toml key / VUMO_API_KEY / `login --key`).\n"),
            std::string::npos)
      << agent.err;

  auto unconfirmed = cli({"auth", "reset"}, env);
  EXPECT_EQ(unconfirmed.status, 2);
  auto refused = cli({"auth", "reset", "--yes"}, agent_env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "auth reset: refused inside an agent session (JAXO_TOKEN is set) — run it from an operator shell.\n");
  EXPECT_EQ(engine->stderr_text().find("BREAK-GLASS FIRED"), std::string::npos);

  auto reset = cli({"auth", "reset", "--yes"}, env);
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_TRUE(reset.out.starts_with("ok: ")) << reset.out;
  EXPECT_TRUE(engine->wait_for_output("BREAK-GLASS FIRED", 10s));
}

TEST(CliProgram, HelpVersionAndTheJaxoName) {
  TempDir data;
  auto env = cli_env(data);
  auto bare = cli({}, env);
  auto help = cli({"help"}, env);
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, help.out);
  EXPECT_TRUE(bare.out.starts_with("vumo-cli — command-line client for the VUMO / JAXO engine\n"));
  auto help_help = cli({"help", "help"}, env);
  EXPECT_EQ(help_help.status, 1);
  EXPECT_TRUE(help_help.err.starts_with("vumo-cli: no help for 'help'. The full reference:\n"));
  auto version = cli({"version"}, env);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("vumo-cli [0-9a-f]{12} \\(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\)\n")))
      << version.out;
  auto unknown = cli({"frobnicate"}, env);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "vumo-cli: unknown command 'frobnicate'\nRun `vumo-cli help` for the command reference.\n");

  std::filesystem::create_symlink(program_path("vumo-cli"), data.path() / "jaxo");
  auto jaxo = run_program(data.path() / "jaxo", {"version"}, env, 30s);
  EXPECT_TRUE(jaxo.out.starts_with("jaxo ")) << jaxo.out;

  auto refused_env = env;
  refused_env["VUMO_ENGINE_URL"] = "http://192.0.2.1:7777";
  refused_env["VUMO_API_KEY"] = "k";
  auto refused = cli({"list"}, refused_env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: refusing to send credentials over plain http to http://192.0.2.1:7777 — use https for an engine "
            "off this machine.\n");

  auto dead_env = env;
  dead_env["VUMO_ENGINE_URL"] = "http://127.0.0.1:" + std::to_string(free_port());
  dead_env["JAXO_TOKEN"] = "cap_agent";
  auto dead = cli({"list"}, dead_env);
  EXPECT_EQ(dead.status, 1);
  EXPECT_TRUE(dead.err.starts_with("Error: could not reach a JAXO engine for this session's swarm (unidentified — "
                                   "VUMO_DATA_DIR is not set).\n"))
      << dead.err;
  EXPECT_NE(dead.err.find("\n  vumo-cli build: "), std::string::npos);

  auto dev_env = env;
  dev_env["VUMO_ENGINE_URL"] = "https://box.example";
  dev_env["VUMO_API_KEY"] = "k";
  auto dev = cli({"dev"}, dev_env);
  EXPECT_EQ(dev.status, 1);
  EXPECT_TRUE(dev.err.starts_with("'dev' is not available in remote/agent mode")) << dev.err;
}

// A stand-in engine: /api/v1/agents answers only the admin key; the board's
// change routes echo what they were sent.
constexpr const char* kStubEngine = R"PY(
import http.server, json, sys
port, admin = int(sys.argv[1]), sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        if self.headers.get("Authorization") != "Bearer " + admin:
            return self.reply(401, {"error": "unauthorized"})
        if self.path == "/api/v1/agents":
            return self.reply(200, {"agents": []})
        self.reply(404, {"error": "no route"})
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        if self.path == "/api/v1/wire":
            return self.reply(200, {"from_id": "ID-" + body["from"], "to_id": "ID-" + body["to"],
                                    "context_injection": True})
        if self.path == "/api/v1/revoke":
            return self.reply(404, {"status": "nothing_to_revoke"})
        if self.path == "/api/v1/grant":
            return self.reply(200, {"status": "granted", "node": body["node"], "agent": body["agent"],
                                    "as": self.headers.get("x-vumo-agent", "")})
        self.reply(404, {"error": "no route"})
http.server.HTTPServer(("127.0.0.1", port), H).serve_forever()
)PY";

class CliStubEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    port = free_port();
    std::ofstream(scratch.path() / "engine.py") << kStubEngine;
    stub = std::make_unique<Child>("/usr/bin/python3",
                                   std::vector<std::string>{(scratch.path() / "engine.py").string(),
                                                            std::to_string(port), "stub-admin-key"},
                                   std::map<std::string, std::string>{}, scratch.path());
    base = "http://127.0.0.1:" + std::to_string(port);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = http_request("GET", base + "/api/v1/agents").status != 0;
      if (!up) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(up) << stub->stderr_text();
    write_config(data, port, "stub-admin-key");
  }
  TempDir data, scratch;
  int port = 0;
  std::string base;
  std::unique_ptr<Child> stub;
};

TEST_F(CliStubEngine, RefusedAgentTokenFailsClosedUnlessBreakGlass) {
  auto env = cli_env(data);
  env["VUMO_ENGINE_URL"] = base;
  env["JAXO_TOKEN"] = "cap_bogus";
  env["VUMO_DATA_DIR"] = data.path().string();
  auto closed = cli({"list"}, env);
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.err.find("REFUSED this session's token, and this CLI FAILS CLOSED"), std::string::npos)
      << closed.err;
  EXPECT_EQ(closed.out, "");

  env["JAXO_BREAK_GLASS"] = "1";
  auto glass = cli({"list"}, env);
  EXPECT_EQ(glass.status, 0) << glass.err;
  EXPECT_TRUE(glass.err.starts_with("BREAK-GLASS: the engine at " + base)) << glass.err;
  EXPECT_EQ(glass.out, "=== AGENTS ===\n  (none)\n");
}

TEST_F(CliStubEngine, WireGrantAndRevoke) {
  auto env = cli_env(data);
  auto wired = cli({"wire", "Docs", "Alice"}, env);
  EXPECT_EQ(wired.status, 0) << wired.err;
  EXPECT_EQ(wired.out,
            "wired: ID-Docs -> ID-Alice\ncontext-injection wire created: the agent will receive this context in its "
            "prompt AND be able to read it over the API.\n");
  env["VUMO_AGENT_NAME"] = "Boss";
  auto granted = cli({"grant", "secretnote", "to", "Scout"}, env);
  EXPECT_EQ(granted.status, 0) << granted.err;
  EXPECT_EQ(granted.out, "granted: secretnote -> Scout\n");
  auto revoked = cli({"ungrant", "secretnote", "from", "Scout"}, env);
  EXPECT_EQ(revoked.status, 1);
  EXPECT_EQ(revoked.err, "nothing to revoke: no such grant\n");
}

}  // namespace
}  // namespace vumo::e2e
