// start, stop, loop fire over HTTP; update, remove and the local list over
// engine.sock, the list falling back to snapshot.toml.

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "stub_socket.hpp"

namespace vumo::cli::testing {
namespace {

using nlohmann::json;

class NodeVerbsTest : public CliTest {
 protected:
  NodeVerbsTest() { local_engine(engine.port(), "admin-key"); }
  std::filesystem::path sock() { return socket_path(); }
  StubHttp engine;
};

TEST_F(NodeVerbsTest, StartAndStopRepliesByStatus) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::vector<std::string> words;
    int code;
    std::string out, err;
  } cases[] = {
      {"/api/v1/agent/A/start",
       200,
       R"({"status":"starting","id":"01AG","host":"mac-1"})",
       {"start", "A"},
       0,
       "starting: 01AG (host mac-1)\n",
       ""},
      {"/api/v1/agent/Research%20Bot/start", 200, "", {"start", "Research", "Bot"}, 0, "ok: Research Bot\n", ""},
      {"/api/v1/agent/a%2Fb/stop", 200, R"({"status":"stopped"})", {"stop", "a/b"}, 0, "stopped: a/b\n", ""},
      {"/api/v1/agent/A/start",
       409,
       R"({"reason":"no client connected","error":"e"})",
       {"start", "A"},
       1,
       "",
       "start failed (409): no client connected\n"},
      {"/api/v1/agent/A/stop",
       422,
       R"({"error":"cloud agent"})",
       {"stop", "A"},
       1,
       "",
       "stop failed (422): cloud agent\n"},
      {"/api/v1/agent/A/stop", 500, "plain failure", {"stop", "A"}, 1, "", "stop failed (500): plain failure\n"},
      {"/api/v1/agent/A/stop",
       400,
       R"({"reason":7,"error":"e"})",
       {"stop", "A"},
       1,
       "",
       "stop failed (400): {\"reason\":7,\"error\":\"e\"}\n"},
  };
  for (const auto& c : cases) {
    engine.on("POST", c.path, c.status, c.body);
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.path;
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
    EXPECT_EQ(engine.seen("POST", c.path).back().body, "");
  }
  auto usage = run({"start"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, "Usage: jaxo start <agent-id-or-name>\n");
  // A login target with the admin key is not probed first: the verb meets
  // the dead port itself.
  write("cli-target.toml", "url = \"http://127.0.0.1:" + std::to_string(dead_port()) + "\"\napi_key = \"k\"\n");
  auto dead = run({"stop", "A"});
  EXPECT_EQ(dead.code, 1);
  EXPECT_TRUE(dead.err.starts_with("stop: request to http://127.0.0.1:")) << dead.err;
}

TEST_F(NodeVerbsTest, LoopFireSendsThePayloadAsText) {
  engine.on("POST", "/api/v1/loop/01LOOP/fire", 200, "{}");
  env.set("JAXO_AGENT_NAME", "Ticker");
  struct Case {
    std::vector<std::string> words;
    std::string body;
  } cases[] = {
      {{"loop", "fire", "01LOOP"}, ""},
      {{"loop", "fire", "01LOOP", "a", "b"}, R"({"payload":"a b"})"},
      {{"loop", "fire", "01LOOP", R"({"run":42})"}, R"({"payload":"{\"run\":42}"})"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[cli] loop 01LOOP fired\n");
    auto sent = engine.seen("POST", "/api/v1/loop/01LOOP/fire").back();
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.headers["content-type"], "application/json");
    EXPECT_EQ(sent.headers["x-vumo-agent"], "Ticker");
  }
  for (std::vector<std::string> words : {std::vector<std::string>{"loop"}, {"loop", "fire"}, {"loop", "stop", "X"}}) {
    auto r = run(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "Usage: vumo-cli loop fire <loop-id> [payload…]\n");
  }
  engine.on("POST", "/api/v1/loop/L%20x/fire", 403, R"({"error":"no fire authority"})");
  auto denied = run({"loop", "fire", "L x"});
  EXPECT_EQ(denied.code, 3);
  EXPECT_EQ(denied.err, "forbidden: no fire authority\n");
}

TEST_F(NodeVerbsTest, UpdateAndRemoveGoOverTheSocket) {
  StubSocket desktop(sock(), {"OK\n", "OK\n", "OK\n", "ERR no such node\n"});
  EXPECT_EQ(run({"update", "Researcher", "--prompt", "You analyze X", "--projects", "a,b"}).code, 0);
  EXPECT_EQ(run({"update", "Researcher"}).code, 0);
  EXPECT_EQ(run({"update", "Researcher", "stray", "--name", "Analyst"}).code, 0);
  // A flag without its value is a usage error, and nothing is sent.
  auto dangling = run({"update", "Researcher", "--name"});
  EXPECT_EQ(dangling.code, 2);
  EXPECT_TRUE(dangling.err.starts_with("update: --name needs a value\nUsage: vumo-cli update ")) << dangling.err;
  auto refused = run({"remove", "01X", "extra"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "VUMO engine: ERR no such node\n\n");
  EXPECT_EQ(desktop.request(0),
            (json{{"type", "update_agent"}, {"id", "Researcher"}, {"prompt", "You analyze X"}, {"projects", "a,b"}}));
  EXPECT_EQ(desktop.request(1), (json{{"type", "update_agent"}, {"id", "Researcher"}}));
  EXPECT_EQ(desktop.request(2), (json{{"type", "update_agent"}, {"id", "Researcher"}, {"name_new", "Analyst"}}));
  EXPECT_EQ(desktop.request(3), (json{{"type", "remove_node"}, {"id", "01X"}}));

  auto update_usage = run({"update"});
  EXPECT_EQ(update_usage.err,
            "Usage: vumo-cli update <agent-id-or-name> [--prompt \"...\"] [--projects \"dir1,dir2\"] [--name \"new "
            "name\"]\n");
  auto remove_usage = run({"remove"}, "jaxo");
  EXPECT_EQ(remove_usage.code, 2);
  EXPECT_EQ(remove_usage.err, "Usage: jaxo remove <node-id>\n");
}

TEST_F(NodeVerbsTest, LocalListFromTheSocketOrTheSnapshot) {
  struct Case {
    std::string snapshot;
    std::string out;
  } cases[] = {
      {"[[agents]]\nid = \"01A\"\nname = \"Bob\"\ngx = 4\ngy = -2\nhas_session = true\n"
       "[[agents]]\nid = \"01B\"\nname = 7\n"
       "[[pipes]]\nid = \"01P\"\ngx = 1\ngy = 2\ndir = \"Up\"\n",
       "=== AGENTS ===\n  [01A] Bob  pos=(4,-2)  session=true  template=custom\n"
       "  [01B] ?  pos=(0,0)  session=false  template=custom\n\n=== PIPES ===\n  [01P] pos=(1,2)  dir=Up\n\n"
       "  Total: 2 agents, 1 pipes\n"},
      {"[[agents]]\nid = \"01A\"\nname = \"Bob\"\ntemplate_id = \"builtin-claude\"\n",
       "=== AGENTS ===\n  [01A] Bob  pos=(0,0)  session=false  template=builtin-claude\n\n=== PIPES ===\n  (none)\n"},
      {"agents = []\npipes = []\n", "=== AGENTS ===\n\n=== PIPES ===\n\n  Total: 0 agents, 0 pipes\n"},
      {"pipes = []\n", "=== AGENTS ===\n  (none)\n\n=== PIPES ===\n\n  Total: 0 agents, 0 pipes\n"},
  };
  for (const auto& c : cases) {
    write("snapshot.toml", c.snapshot);
    auto r = run({"list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  write("snapshot.toml", "agents = [");
  auto broken = run({"list"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with("Failed to parse snapshot: ")) << broken.err;
  std::filesystem::remove(dir.path() / "snapshot.toml");
  auto missing = run({"list"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "Cannot read snapshot at " + (dir.path() / "snapshot.toml").string() + ": No such file or directory\n");

  // A desktop client that answers wins; one that refuses falls through.
  write("snapshot.toml", "agents = []\n");
  {
    StubSocket desktop(sock(), {"OK\n  [01A] Bob\x1b]0;pwned\x07\n", "OK", "ERR busy\n"});
    EXPECT_EQ(run({"list", "ignored"}).out, "=== AGENTS ===\n  [01A] Bob\\u{1b}]0;pwned\\u{7}\n");
    EXPECT_EQ(run({"list"}).out, "=== AGENTS ===\n  (none)\n");
    EXPECT_EQ(run({"list"}).out, "=== AGENTS ===\n\n=== PIPES ===\n  (none)\n");
    EXPECT_EQ(desktop.request(0), (json{{"type", "list"}}));
  }
}

}  // namespace
}  // namespace vumo::cli::testing
