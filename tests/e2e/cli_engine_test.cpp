// vumo-cli against the real engine and against a small stand-in engine
// (python3): identity, token minting, the break-glass reset, the remote list,
// the fail-closed handling of a refused agent token and the reference text.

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
  for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY",
                        "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS", "VUMO_DATA_DIR",
                        "VUMO_WEBHOOK_BIND", "VUMO_SOCKET"}) {
    env[v] = "";
  }
  env["JAXO_DATA_DIR"] = data.path().string();
  return env;
}

RunResult cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return run_program(program_path("vumo-cli"), args, env, 30s);
}

void write_config(const TempDir& data, int port, std::string_view key) {
  std::ofstream(data.path() / "config.toml")
      << "webhook_bind = \"127.0.0.1:" << port << "\"\napi_key = \"" << key << "\"\n";
}

class CliRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every listener on a port the system picks: nothing else can hold it.
    engine = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, isolated_engine_env(data),
                                     logs.path());
    port = api_port(*engine);
    ASSERT_NE(port, 0) << engine->stderr_text();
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
  EXPECT_EQ(json.out, R"({"engine":")" + base +
                          R"(","identity":"token-proven","principal":"operator","swarm":"local engine )" + base +
                          "  (key e2e-ad…, via config.toml)\"}\n");

  auto ghost = cli({"token", "ghost"}, env);
  EXPECT_EQ(ghost.status, 4);
  EXPECT_EQ(ghost.err, "not found: no agent node 'ghost'\n");

  auto agent_env = env;
  agent_env["JAXO_TOKEN"] = "cap_not_an_admin";
  auto agent = cli({"token", "a"}, agent_env);
  EXPECT_EQ(agent.status, 3);
  EXPECT_NE(agent.err.find("token: minting is ADMIN-only, but the current bearer is an agent token.\nRun from an "
                           "operator shell (config.toml key / VUMO_API_KEY / `login --key`).\n"),
            std::string::npos)
      << agent.err;

  auto unconfirmed = cli({"auth", "reset"}, env);
  EXPECT_EQ(unconfirmed.status, 2);
  auto refused = cli({"auth", "reset", "--yes"}, agent_env);
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err,
            "auth reset: refused inside an agent session (JAXO_TOKEN is set) — run it from an operator shell.\n");
  EXPECT_EQ(engine->stderr_text().find("BREAK-GLASS FIRED"), std::string::npos);

  auto reset = cli({"auth", "reset", "--yes"}, env);
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_TRUE(reset.out.starts_with("ok: ")) << reset.out;
  EXPECT_TRUE(engine->wait_for_output("BREAK-GLASS FIRED", 10s));
}

// An agent session whose token the engine refuses, against an engine that
// keeps its own key in its data directory's config.toml, as a swarm does.
// With VUMO_DATA_DIR naming the swarm the client knows that key, and still
// never uses it unless JAXO_BREAK_GLASS is set for the call; without it
// nothing names the swarm, so there is no key to fall back to at all and the
// verb meets the refusal itself.
TEST(CliAgentSession, RemoteListAndARefusedAgentToken) {
  TempDir data, logs;
  auto engine_env = isolated_engine_env(data);
  engine_env["VUMO_API_KEY"] = "";  // the engine makes its key and saves it
  Child engine(program_path("vumo-engine"), {}, engine_env, logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
  std::smatch key;
  const std::string config = read_file(data.path() / "config.toml");
  ASSERT_TRUE(std::regex_search(config, key, std::regex(R"re(\napi_key = "([^"]+)")re"))) << config;

  auto admin = cli_env(data);
  admin["VUMO_ENGINE_URL"] = base;
  admin["VUMO_API_KEY"] = key[1].str();
  auto listed = cli({"list"}, admin);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "=== AGENTS ===\n  (none)\n");
  EXPECT_EQ(listed.err, "");

  const std::string swarm = "the swarm with data dir " + data.path().string();
  const std::string closed_text =
      "Error: the engine at " + base +
      " REFUSED this session's token, and this CLI FAILS CLOSED — it will NOT "
      "silently fall back to " +
      swarm +
      "'s admin `api_key` (doing so would run every call as ROOT and "
      "unattributed). (The refused token came from this session's environment, so it cannot be refreshed "
      "in-process.)\nRecover by re-authenticating: run `jaxo logout` and continue, or re-mint this agent's token "
      "— a long-lived session's env token is baked in at spawn and cannot refresh in-process.\nDeliberate "
      "override: set `JAXO_BREAK_GLASS=1` to run THIS call as the admin key (ROOT, unattributed); it is announced "
      "loudly, never silently.\n  vumo-cli build: ";
  const std::string glass_text =
      "BREAK-GLASS: the engine at " + base +
      " refused this session's token and JAXO_BREAK_GLASS is set — this "
      "call runs as " +
      swarm +
      "'s ADMIN `api_key`, as ROOT and UNATTRIBUTED (no per-principal authZ, no audit "
      "attribution). Unset JAXO_BREAK_GLASS and re-mint the session token (`jaxo logout`) to restore attributed "
      "access.\n";
  // The same session reached through either variable that carries an engine address.
  for (const char* url_variable : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL"}) {
    SCOPED_TRACE(url_variable);
    auto agent = cli_env(data);
    agent[url_variable] = base;
    agent["JAXO_TOKEN"] = "cap_bogus";
    agent["VUMO_DATA_DIR"] = data.path().string();
    auto closed = cli({"list"}, agent);
    EXPECT_EQ(closed.status, 3);
    EXPECT_EQ(closed.out, "");
    EXPECT_TRUE(closed.err.starts_with(closed_text)) << closed.err;

    for (const char* yes : {"1", "YES"}) {
      agent["JAXO_BREAK_GLASS"] = yes;
      auto glass = cli({"list"}, agent);
      EXPECT_EQ(glass.status, 0) << glass.err;
      EXPECT_EQ(glass.err, glass_text);
      EXPECT_EQ(glass.out, "=== AGENTS ===\n  (none)\n");
    }
    agent["JAXO_BREAK_GLASS"] = "0";
    EXPECT_TRUE(cli({"list"}, agent).err.starts_with(closed_text));
  }

  auto unnamed = cli_env(data);
  unnamed["VUMO_ENGINE_URL"] = base;
  unnamed["JAXO_TOKEN"] = "cap_bogus";
  unnamed["JAXO_BREAK_GLASS"] = "1";
  auto refused = cli({"list"}, unnamed);
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("the engine REFUSED this session's credential (not retrying")) << refused.err;
  EXPECT_NE(refused.err.find("  credential resolved from: this session's swarm (unidentified — VUMO_DATA_DIR is "
                             "not set)\n"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(refused.err.ends_with("UNAUTHORIZED: the engine refused this VUMO_API_KEY\n")) << refused.err;
  EXPECT_EQ(refused.err.find("BREAK-GLASS"), std::string::npos) << refused.err;
}

// The reference text as a whole, under both names of the program and on the
// "no help" path.
TEST(CliProgram, ReferenceTextIsTheFixture) {
  const std::string reference =
      read_file(std::filesystem::path(VUMO_E2E_SCRIPT_DIR) / "fixtures" / "cli" / "reference.txt");
  ASSERT_FALSE(reference.empty());
  TempDir data;
  auto env = cli_env(data);
  for (std::vector<std::string> words : {std::vector<std::string>{}, {"help"}, {"--help"}, {"-h"}}) {
    auto r = cli(words, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, reference);
    EXPECT_EQ(r.err, "");
  }
  auto no_help = cli({"help", "init"}, env);
  EXPECT_EQ(no_help.status, 1);
  EXPECT_EQ(no_help.out, "");
  EXPECT_EQ(no_help.err, "vumo-cli: no help for 'init'. The full reference:\n\n" + reference);

  std::string as_jaxo = reference;
  for (size_t at = as_jaxo.find("vumo-cli"); at != std::string::npos; at = as_jaxo.find("vumo-cli", at)) {
    as_jaxo.replace(at, 8, "jaxo");
  }
  std::filesystem::create_symlink(program_path("vumo-cli"), data.path() / "jaxo");
  auto jaxo = run_program(data.path() / "jaxo", {"help"}, env, 30s);
  EXPECT_EQ(jaxo.status, 0);
  EXPECT_EQ(jaxo.out, as_jaxo);
}

// The script inspector sends users to `set-module`: the listing names it
// among the graph verbs, with the synopsis its own help opens with.
TEST(CliProgram, TheListingNamesSetModule) {
  TempDir data;
  auto env = cli_env(data);
  const std::string listing = cli({"help"}, env).out;
  const size_t graph = listing.find("\nGRAPH & AGENTS\n");
  const size_t memory = listing.find("\nGRAPH MEMORY");
  ASSERT_NE(graph, std::string::npos);
  ASSERT_NE(memory, std::string::npos);
  auto own = cli({"help", "set-module"}, env);
  ASSERT_EQ(own.status, 0) << own.err;
  const std::string synopsis = own.out.substr(0, own.out.find('\n'));
  ASSERT_TRUE(synopsis.starts_with("vumo-cli set-module ")) << synopsis;
  const size_t at = listing.find("\n  " + synopsis.substr(std::string("vumo-cli ").size()) + " ");
  EXPECT_NE(at, std::string::npos) << listing;
  EXPECT_GT(at, graph);
  EXPECT_LT(at, memory);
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
  EXPECT_EQ(help_help.status, 0);
  EXPECT_TRUE(help_help.out.starts_with("vumo-cli help [<command>]\n")) << help_help.out;
  auto version = cli({"version"}, env);
  EXPECT_TRUE(std::regex_match(version.out,
                               std::regex("vumo-cli [0-9a-f]{12} \\(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\)\n")))
      << version.out;
  auto unknown = cli({"frobnicate"}, env);
  EXPECT_EQ(unknown.status, 2);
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
  const RefusingPort nobody;
  ASSERT_NE(nobody.port(), 0);
  dead_env["VUMO_ENGINE_URL"] = "http://127.0.0.1:" + std::to_string(nobody.port());
  dead_env["JAXO_TOKEN"] = "cap_agent";
  auto dead = cli({"list"}, dead_env);
  EXPECT_EQ(dead.status, 1);
  EXPECT_TRUE(
      dead.err.starts_with("Error: could not reach a JAXO engine for this session's swarm (unidentified — "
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

// An agent's own view with a token the engine really minted, on a board of
// two agents and a context: the client reads the engine's identity, wire and
// node records as the engine writes them.
TEST(CliAgentSession, WhoamiAndConnectionsWithAMintedToken) {
  TempDir data, logs, client;
  std::ofstream(data.path() / "snapshot.toml")
      << snapshot_node("01SCOUT", "Scout", 0) + snapshot_node("01BOB", "Bob", 4) +
             snapshot_node("01NOTES", "Notes", 8, "builtin-context") + snapshot_wire("01SCOUT", "01BOB", "Comms") +
             snapshot_wire("01NOTES", "01SCOUT", "DataAccess");
  Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  const int port = api_port(engine);
  ASSERT_NE(port, 0) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine.stderr_text();
  write_config(client, port, kE2eApiKey);
  auto env = cli_env(client);

  auto minted = cli({"token", "Scout", "--json"}, env);
  ASSERT_EQ(minted.status, 0) << minted.err;
  std::smatch token;
  ASSERT_TRUE(std::regex_search(minted.out, token, std::regex(R"re("token":"(cap_[^"]+)")re"))) << minted.out;
  env["JAXO_TOKEN"] = token[1].str();

  const std::string wires =
      "wires:     → Bob  Comms  you can prompt it\n"
      "           ← Notes  DataAccess  you can access its data\n";
  auto who = cli({"whoami"}, env);
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_TRUE(
      who.out.starts_with("name:      Scout\nid:        01SCOUT  (token-proven)\ngrid:      (0, 0)\n"
                          "swarm:     local engine " +
                          base + "  (key cap_" + token[1].str().substr(4, 2) + "…, via config.toml)\n"))
      << who.out;
  EXPECT_TRUE(who.out.ends_with(wires)) << who.out;
  EXPECT_EQ(who.out.find(token[1].str()), std::string::npos) << "the token shows only masked";

  auto as_json = cli({"whoami", "--json"}, env);
  EXPECT_EQ(as_json.status, 0) << as_json.err;
  EXPECT_NE(as_json.out.find(R"("capabilities":[{"direction":"out","id":"01BOB","name":"Bob","node_kind":"Agent",)"
                             R"("wire_kind":"Comms"},{"direction":"in","id":"01NOTES","name":"Notes",)"),
            std::string::npos)
      << as_json.out;
  EXPECT_NE(as_json.out.find(R"("identity":"token-proven")"), std::string::npos) << as_json.out;

  // connections needs the session's name (or an explicit subject) to know whose wires to show.
  const std::string rows =
      "→ Bob    01BOB    Comms       you can prompt it\n"
      "← Notes  01NOTES  DataAccess  you can access its data\n";
  EXPECT_EQ(cli({"connections"}, env).status, 2);
  env["VUMO_AGENT_NAME"] = "Scout";
  auto own = cli({"connections"}, env);
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.out, rows);
  auto bob = cli({"connections", "Bob"}, env);
  EXPECT_EQ(bob.status, 0) << bob.err;
  EXPECT_EQ(bob.out, "← Scout  01SCOUT  Comms  it can prompt you\n");
}

// A stand-in engine: /api/v1/agents answers only the admin key; the board's
// change routes echo what they were sent. argv: the admin key; prints
// "listening on 127.0.0.1:<port>" once bound to a port of its own choosing.
constexpr const char* kStubEngine = R"PY(
import http.server, json, sys
admin = sys.argv[1]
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
server = http.server.HTTPServer(("127.0.0.1", 0), H)
print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
)PY";

class CliStubEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(scratch.path() / "engine.py") << kStubEngine;
    stub = std::make_unique<Child>("/usr/bin/python3",
                                   std::vector<std::string>{(scratch.path() / "engine.py").string(), "stub-admin-key"},
                                   std::map<std::string, std::string>{}, scratch.path());
    port = reported_port(*stub, "listening on ", 20s);
    ASSERT_NE(port, 0) << stub->stderr_text();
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
  EXPECT_EQ(closed.status, 3);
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
  EXPECT_EQ(revoked.status, 4);
  EXPECT_EQ(revoked.err, "nothing to revoke: no such grant\n");
}

}  // namespace
}  // namespace vumo::e2e
