// whoami, connections and token against a stand-in engine.

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

constexpr const char* kWires =
    R"({"wires":[{"from":"b1","to":"me","kind":"Comms"},{"from":"a1","to":"me","kind":"Comms"},)"
    R"({"from":"me","to":"z1","kind":"Comms"},{"from":"doc","to":"me","kind":"DataAccess"},)"
    R"({"from":"x","to":"y","kind":"Comms"},{"from":"me","to":7}]})";
constexpr const char* kNodes =
    R"({"nodes":[{"id":"b1","name":"b","kind":"Agent"},{"id":"a1","name":"a","kind":"Agent"},)"
    R"({"id":"z1","name":"z","kind":"Agent"},{"id":"doc","name":"Notes\u001b[2J","kind":"Table"}]})";

class IdentityTest : public CliTest {
 protected:
  IdentityTest() {
    local_engine(engine.port(), "admin-key-123");
    engine.on("GET", "/api/v1/wires", 200, kWires);
    engine.on("GET", "/api/v1/nodes", 200, kNodes);
    engine.on("GET", "/api/v1/agents", 200,
              R"({"agents":[{"id":"me","name":"Scout","kind":"tui","status":"idle","hosted":true,"gx":3,"gy":4,)"
              R"("harness":"claude"},{"id":"Scout","name":"other","kind":"tui"}]})");
  }
  std::string swarm_line() { return "swarm:     local engine " + engine.url() + "  (key admin-…, via config.toml)"; }
  StubHttp engine;
};

TEST_F(IdentityTest, OperatorViewIsTokenProven) {
  engine.on("GET", "/api/v1/me", 200, R"({"auth_source":"local","principal_kind":"operator"})");
  auto r = run({"whoami"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "principal: operator (token-proven)\n" + swarm_line() + "\n");
  auto j = run({"whoami", "--json"});
  EXPECT_EQ(j.out, R"({"engine":")" + engine.url() +
                       R"(","identity":"token-proven","principal":"operator","swarm":"local engine )" + engine.url() +
                       "  (key admin-…, via config.toml)\"}\n");
}

TEST_F(IdentityTest, ProvenAgentViewWithWiresSortedOutThenInByName) {
  engine.on("GET", "/api/v1/me", 200,
            R"({"principal_kind":"agent","id":"me","name":"Scout","grid":{"gx":3,"gy":-4},"runtime":"tui",)"
            R"("hosted":true,"status":"idle","harness":"claude","model":"m1","auth_source":"cap",)"
            R"("workspace":{"kind":"git","path":"/w"},"budget":{"unlimited":false,"spent_tokens":5}})");
  auto r = run({"whoami"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "name:      Scout\nid:        me  (token-proven)\ngrid:      (3, -4)\n" + swarm_line() +
                       "\nruntime:   tui (hosted)\nstatus:    idle\nharness:   claude\nmodel:     m1\n"
                       "auth:      cap (engine-issued session)\nworkspace: git (/w)\nbudget:    5/0 tokens\n"
                       "wires:     → z  Comms  you can prompt it\n"
                       "           ← Notes\\u{1b}[2J  DataAccess  you can access its data\n"
                       "           ← a  Comms  it can prompt you\n"
                       "           ← b  Comms  it can prompt you\n");
  auto j = run({"whoami", "--json"});
  auto parsed = nlohmann::json::parse(j.out);
  EXPECT_EQ(parsed["identity"], "token-proven");
  EXPECT_EQ(parsed["model"], "m1");
  ASSERT_EQ(parsed["capabilities"].size(), 4u);
  EXPECT_EQ(parsed["capabilities"][0].dump(),
            R"({"direction":"out","id":"z1","name":"z","node_kind":"Agent","wire_kind":"Comms"})");
}

TEST_F(IdentityTest, ClaimedViewWhenTheEngineProvesNoAgent) {
  engine.on("GET", "/api/v1/me", 200, R"({"principal_kind":"operator"})");
  env.set("AGENT_ID", "me");
  auto r = run({"whoami"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("name:      Scout\nid:        me\ngrid:      (3, 4)\n" + swarm_line() +
                                "\nruntime:   tui (hosted)\nstatus:    idle\nharness:   claude\nwires:     → z"))
      << r.out;
  EXPECT_EQ(r.out.find("token-proven"), std::string::npos);
  auto j = nlohmann::json::parse(run({"whoami", "--json"}).out);
  EXPECT_EQ(j["grid"].dump(), R"({"gx":3,"gy":4})");
  EXPECT_TRUE(j["model"].is_null());
  EXPECT_EQ(j["runtime"], "tui");

  env.unset("AGENT_ID");
  env.set("VUMO_AGENT_NAME", "Ghost");
  auto ghost = run({"whoami"});
  EXPECT_EQ(ghost.code, 4);
  EXPECT_EQ(ghost.err,
            "whoami: this session claims VUMO_AGENT_NAME='Ghost', but the engine lists no such agent.\nThe node may "
            "have been renamed or removed; `vumo-cli list` shows the grid.\n");
  EXPECT_EQ(engine.seen("GET", "/api/v1/agents").back().headers["x-vumo-agent"], "Ghost");
}

// Nobody is shown as proven, or as an operator, where no engine answers or
// the engine refuses the key.
TEST_F(IdentityTest, ADeadEngineOrARefusedKeyProvesNobody) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
  write("config.toml", "webhook_bind = \"" + dead.substr(7) + "\"\napi_key = \"admin-key-123\"\n");
  auto local = run({"whoami"});
  EXPECT_EQ(local.code, 1);
  EXPECT_EQ(local.out, "");
  EXPECT_EQ(local.err, "Error: no engine answers at " + dead + " for the data directory " + dir.path().string() +
                           ".\n  " + (dir.path() / "engine-listen.toml").string() +
                           " names no running engine, so the address is config.toml's webhook_bind.\nStart that "
                           "data directory's engine (`vumo-cli dev`), or set JAXO_DATA_DIR to the data directory of "
                           "the engine you mean.\n");

  write("cli-target.toml", "url = \"" + dead + "\"\napi_key = \"admin-key-123\"\n");
  auto remote = run({"whoami"});
  EXPECT_EQ(remote.code, 1);
  EXPECT_EQ(remote.out, "");
  EXPECT_TRUE(remote.err.starts_with("Error: could not reach the engine at " + dead + ": ")) << remote.err;

  write("cli-target.toml", "url = \"" + engine.url() + "\"\napi_key = \"wrong\"\n");
  engine.on("GET", "/api/v1/me", 401, R"({"error":"unauthorized"})");
  auto refused = run({"whoami"});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("unauthorized\n  → session expired or invalid")) << refused.err;
}

TEST_F(IdentityTest, ConnectionsColumnsAndSubjectLookup) {
  auto pad = [](const std::string& text, size_t chars, size_t width) { return text + std::string(width - chars, ' '); };
  auto row = [&](const char* arrow, const std::string& name, size_t name_chars, const std::string& id,
                 const std::string& kind, const std::string& meaning) {
    return std::string(arrow) + " " + pad(name, name_chars, 14) + "  " + pad(id, id.size(), 3) + "  " +
           pad(kind, kind.size(), 10) + "  " + meaning + "\n";
  };
  const std::string want = row("→", "z", 1, "z1", "Comms", "you can prompt it") +
                           row("←", "Notes\\u{1b}[2J", 14, "doc", "DataAccess", "you can access its data") +
                           row("←", "a", 1, "a1", "Comms", "it can prompt you") +
                           row("←", "b", 1, "b1", "Comms", "it can prompt you");
  auto by_id = run({"connections", "me"});
  EXPECT_EQ(by_id.code, 0) << by_id.err;
  EXPECT_EQ(by_id.out, want);

  // "Scout" is one agent's name and another agent's id: the id wins.
  auto isolated = run({"connections", "--json", "Scout"});
  EXPECT_EQ(isolated.out, "{\"agent\":\"Scout\",\"connections\":[]}\n");
  EXPECT_EQ(run({"connections", "Scout"}).out,
            "no wires — this agent is isolated (wire it in the GUI or `vumo-cli wire`).\n");

  env.set("JAXO_AGENT_NAME", "Scout");
  EXPECT_EQ(run({"connections"}).out, want);

  auto missing = run({"connections", "nobody"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.err, "connections: no agent 'nobody' (by id or name). `vumo-cli list` shows the grid.\n");

  env.unset("JAXO_AGENT_NAME");
  auto bare = run({"connections", "--json"});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.err,
            "connections: not inside an agent session — name a subject.\nUsage: vumo-cli connections "
            "<agent-id-or-name> [--json]\n");
}

TEST_F(IdentityTest, TokenMintsWithTheAdminKeyOnly) {
  engine.on("POST", "/api/v1/cap/token", 200, R"({"token":"cap_new","name":"Scout"})");
  auto r = run({"token", "Scout"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "token:  cap_new\nagent:  Scout ()\n\nShown ONCE — hand it to the agent's body (JAXO_TOKEN env) or:\n"
            "  vumo-cli login --token <token>\n");
  auto sent = engine.seen("POST", "/api/v1/cap/token").back();
  EXPECT_EQ(sent.body, R"({"agent":"Scout"})");
  EXPECT_EQ(sent.headers["authorization"], "Bearer admin-key-123");
  EXPECT_EQ(sent.headers["content-type"], "application/json");

  EXPECT_EQ(run({"token", "--json", "Scout"}).out, R"({"name":"Scout","token":"cap_new"})"
                                                   "\n");

  auto usage = run({"token", "--json"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, "Usage: vumo-cli token <agent-id-or-name> [--json]\n");

  engine.on("POST", "/api/v1/cap/token", 404, R"({"error":"no agent node 'ghost'"})");
  auto ghost = run({"token", "ghost"});
  EXPECT_EQ(ghost.code, 4);
  EXPECT_EQ(ghost.err, "not found: no agent node 'ghost'\n");

  const size_t before = engine.seen("POST", "/api/v1/cap/token").size();
  env.set("JAXO_TOKEN", "cap_agent");
  auto agent = run({"token", "a"});
  EXPECT_EQ(agent.code, 3);
  EXPECT_NE(agent.err.find("token: minting is ADMIN-only, but the current bearer is an agent token.\nRun from an "
                           "operator shell (config.toml key / VUMO_API_KEY / `login --key`).\n"),
            std::string::npos)
      << agent.err;
  EXPECT_EQ(engine.seen("POST", "/api/v1/cap/token").size(), before);
}

}  // namespace
}  // namespace vumo::cli::testing
