// Every verb's exit code by outcome, against a stand-in engine, from one
// table: 0 ok, 1 failure, 2 usage error (an unknown command too), 3 no
// access, 4 not found. A usage error always ends with the verb's usage on
// standard error and sends nothing.

#include <functional>

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

using Words = std::vector<std::string>;

class ExitCodesTest : public CliTest {
 protected:
  void SetUp() override { prepare(); }
  // The local engine's config.toml, the common routes and an empty board.
  void prepare() {
    local_engine(engine.port(), "admin-key");
    for (const auto& [method, path, status, body] : std::vector<std::tuple<std::string, std::string, int, std::string>>{
             {"GET", "/api/v1/agents", 200, R"({"agents":[{"id":"01A","name":"alice"}]})"},
             {"GET", "/api/v1/me", 200, R"({"principal_kind":"operator"})"},
             {"GET", "/api/v1/wires", 200, R"({"wires":[]})"},
             {"GET", "/api/v1/nodes", 200, R"({"nodes":[{"id":"01T","name":"customers","kind":"Table"}]})"},
             {"POST", "/api/v1/cap/token", 200, R"({"token":"cap_x","name":"alice","agent_id":"01A"})"},
             {"POST", "/api/v1/place", 200, R"({"id":"01N"})"},
             {"POST", "/api/v1/agent/alice/start", 200, R"({"status":"starting"})"},
             {"POST", "/api/v1/agent/nobody/start", 404, R"({"reason":"no agent 'nobody'"})"},
             {"POST", "/api/v1/agent/alice/stop", 409, R"({"reason":"not hosted"})"},
             {"POST", "/api/v1/loop/L1/fire", 200, "{}"},
             {"POST", "/api/v1/loop/L2/fire", 403, R"({"error":"no fire authority"})"},
             {"POST", "/api/v1/loop/L3/fire", 404, R"({"error":"no such loop"})"},
             {"POST", "/api/v1/wire", 200, R"({"from_id":"01A","to_id":"01B"})"},
             {"POST", "/api/v1/unwire", 404, R"({"reason":"no such wire"})"},
             {"POST", "/api/v1/grant", 200, R"({"status":"granted","node":"doc","agent":"alice"})"},
             {"POST", "/api/v1/revoke", 403, R"({"error":"not yours"})"},
             {"GET", "/api/v1/data/doc", 200, "text"},
             {"GET", "/api/v1/data/secretdoc", 403, "{}"},
             {"GET", "/api/v1/data/ghost", 404, "{}"},
             {"GET", "/api/v1/data/broken", 503, R"({"error":"data API unavailable"})"},
             {"PUT", "/api/v1/data/doc", 200, R"({"digest":"d1"})"},
             {"PUT", "/api/v1/data/secretdoc", 403, "{}"},
             {"GET", "/api/v1/data", 200, "[]"},
             {"GET", "/api/v1/data?prefix=customers%2F", 200, "[]"},
             {"GET", "/api/v1/data?prefix=secretdoc%2F", 403, "{}"},
             {"GET", "/api/v1/data?prefix=nosuch%2F", 200, "[]"},
             {"GET", "/api/v1/secret/v/s", 200, "x"},
             {"GET", "/api/v1/secret/v/locked", 403, R"({"error":"no wire to the vault"})"},
             {"GET", "/api/v1/secret/v/missing", 404, "{}"},
             {"GET", "/api/v1/secret/v", 200, R"({"secrets":[]})"},
             {"PUT", "/api/v1/secret/v/s", 500, R"({"error":"store down"})"},
             {"POST", "/api/v1/prompt", 202, R"({"prompt_id":"P1"})"},
             {"GET", "/api/v1/prompt/P1/state", 200, R"({"state":"queued"})"},
             {"POST", "/api/v1/script/S1/run", 200, R"({"seq":1})"},
             {"GET", "/api/v1/script/S1/result", 200, R"({"seq":2,"ok":true,"output":"done"})"},
             {"POST", "/api/v1/script/S0/run", 404, R"({"error":"no script node"})"},
             {"POST", "/api/v1/script/S0/module", 404, R"({"error":"no script node"})"},
         }) {
      engine.on(method, path, status, body);
    }
    write("snapshot.toml", "agents = []\npipes = []\n");
    write("m.wasm", "wasm");
  }
  void reply(const std::string& method, const std::string& path, int status, const std::string& body) {
    engine.on(method, path, status, body);
  }
  StubHttp engine;
};

TEST_F(ExitCodesTest, VerbsByOutcome) {
  const std::string missing = (dir.path() / "missing").string();  // no such folder
  const std::string wasm = (dir.path() / "m.wasm").string();
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
  struct Row {
    Words words;
    ExitCode code;
    // What the engine or the data directory needs beyond the common ones.
    std::function<void()> setup = {};
    bool remote = false;  // VUMO_ENGINE_URL names the stand-in
  } rows[] = {
      {{"whoami"}, kExitOk},
      {{"whoami", "--jsn"}, kExitUsage},
      {{"whoami"}, kExitNoAccess, [&] { reply("GET", "/api/v1/me", 401, R"({"error":"unauthorized"})"); }},
      {{"whoami"}, kExitFailure, [&] { write("cli-target.toml", "url = \"" + dead + "\"\napi_key = \"k\"\n"); }},
      {{"connections", "alice"}, kExitOk},
      {{"connections", "--json", "--all"}, kExitUsage},
      {{"connections"}, kExitUsage},
      {{"connections", "nobody"}, kExitNotFound},
      {{"token", "alice"}, kExitOk},
      {{"token"}, kExitUsage},
      {{"token", "ghost"}, kExitNotFound, [&] { reply("POST", "/api/v1/cap/token", 404, R"({"error":"no"})"); }},
      {{"token", "alice"}, kExitFailure, [&] { reply("POST", "/api/v1/cap/token", 500, R"({"error":"down"})"); }},

      {{"msg", "--as", "alice", "bob", "hi"}, kExitOk, {}, true},
      {{"msg", "--wait=0", "--as", "alice", "bob", "hi"}, kExitNoAccess, {}, true},  // still queued
      {{"msg", "--wait=0", "--as", "alice", "bob", "hi"},
       kExitNotFound,
       [&] { reply("GET", "/api/v1/prompt/P1/state", 200, R"({"state":"failed","code":"gone"})"); },
       true},
      {{"msg", "--as", "alice", "nobody", "hi"},
       kExitNotFound,
       [&] { reply("POST", "/api/v1/prompt", 422, R"({"reason":"unknown or non-agent target"})"); },
       true},
      {{"msg", "bob", "hi"},
       kExitNoAccess,
       [&] { reply("POST", "/api/v1/prompt", 422, R"({"reason":"no Comms wire to target"})"); },
       true},
      {{"msg", "bob", "hi"},
       kExitFailure,
       [&] { reply("POST", "/api/v1/prompt", 422, R"({"reason":"injected prompt from unknown origin 'api'"})"); },
       true},
      {{"msg", "bob"}, kExitUsage, {}, true},
      {{"msg", "bob", "hi", "--loud"}, kExitUsage, {}, true},
      {{"msg", "--wait=abc", "bob", "hi"}, kExitUsage, {}, true},
      {{"prompt", "alice"}, kExitUsage, {}, true},

      {{"run"}, kExitUsage},
      {{"run", "summarize", "x"}, kExitFailure},  // not inside an agent session
      {{"run-script"}, kExitUsage},
      {{"run-script", "S1", "in"}, kExitOk, {}, true},
      {{"run-script", "S1", "in"},
       kExitFailure,
       [&] { reply("GET", "/api/v1/script/S1/result", 200, R"({"seq":2,"ok":false})"); },
       true},
      {{"run-script", "S0"}, kExitNotFound, {}, true},
      {{"set-module", "01S"}, kExitUsage},
      {{"set-module", "01S", missing + ".wasm"}, kExitFailure},
      {{"set-module", "S0", wasm}, kExitNotFound, {}, true},

      {{"place", "agent", "Bob", "--runtime", "tui", "--prompt", "p"}, kExitOk},
      {{"place", "agent"}, kExitUsage},
      {{"place", "agent", "Bob", "--colour", "red"}, kExitUsage},
      {{"place", "agent", "Bob", "--runtime", "bogus", "--prompt", "p"}, kExitUsage},
      {{"place", "context", "notes", "gx=abc", "2"}, kExitUsage},
      {{"place", "loop", "8"}, kExitUsage},
      {{"place", "agent", "Bob", "--runtime", "tui", "--prompt", "p"},
       kExitFailure,
       [&] { reply("POST", "/api/v1/place", 422, R"({"reason":"board full"})"); }},
      {{"place", "agent", "Bob", "--runtime", "tui", "--prompt", "p"},
       kExitNoAccess,
       [&] { reply("POST", "/api/v1/place", 403, "{}"); }},
      {{"pipe", "3"}, kExitUsage},
      {{"pipe", "x", "1"}, kExitUsage},
      {{"start", "alice"}, kExitOk},
      {{"start"}, kExitUsage},
      {{"start", "nobody"}, kExitNotFound},
      {{"stop", "alice"}, kExitFailure},
      {{"loop", "fire", "L1"}, kExitOk},
      {{"loop", "fire", "L2"}, kExitNoAccess},
      {{"loop", "fire", "L3"}, kExitNotFound},
      {{"loop", "stop", "L1"}, kExitUsage},
      {{"update"}, kExitUsage},
      {{"update", "alice", "--name"}, kExitUsage},
      {{"remove"}, kExitUsage},
      {{"list"}, kExitOk},
      {{"list", "--frobnicate"}, kExitUsage},
      {{"list", "--frobnicate"}, kExitUsage, {}, true},
      {{"list"}, kExitNoAccess, [&] { reply("GET", "/api/v1/agents", 401, ""); }, true},

      {{"wire", "alice", "bob"}, kExitOk},
      {{"wire", "alice"}, kExitUsage},
      {{"wire", "alice", "nosuch"}, kExitNotFound, [&] { reply("POST", "/api/v1/wire", 404, R"({"reason":"no"})"); }},
      {{"wire", "alice", "bob"}, kExitNoAccess, [&] { reply("POST", "/api/v1/wire", 403, "{}"); }},
      {{"wire", "alice", "doc"},
       kExitFailure,
       [&] { reply("POST", "/api/v1/wire", 422, R"({"reason":"use grant"})"); }},
      {{"wire", "alice", "bob"}, kExitFailure, [&] { local_engine(dead_port(), "admin-key"); }},  // nothing answers
      {{"unwire", "alice", "nosuchnode"}, kExitNotFound},
      {{"grant", "doc", "to", "alice"}, kExitOk},
      {{"grant", "doc"}, kExitUsage},
      {{"grant", "ghost", "to", "alice"},
       kExitNotFound,
       [&] { reply("POST", "/api/v1/grant", 404, R"({"reason":"no node"})"); }},
      {{"revoke", "doc", "from", "alice"}, kExitNoAccess},
      {{"ungrant", "doc", "alice", "--now"}, kExitUsage},

      {{"read", "doc"}, kExitOk},
      {{"read", "secretdoc"}, kExitNoAccess},
      {{"read", "ghost"}, kExitNotFound},
      {{"read", "broken"}, kExitFailure},
      {{"read"}, kExitUsage},
      {{"read", "doc", "--raw"}, kExitUsage},
      {{"read-context", "ghost"}, kExitNotFound},
      {{"write", "doc", "v"}, kExitOk},
      {{"write", "secretdoc", "v"}, kExitNoAccess},
      {{"write", "doc"}, kExitUsage},
      {{"write-context", "doc", "two", "words"}, kExitOk},
      {{"write-context", "doc", "two", "--bogus"}, kExitUsage},
      {{"ls"}, kExitOk},
      {{"ls", "customers"}, kExitOk},
      {{"ls", "nosuch"}, kExitNotFound},
      {{"ls", "secretdoc"}, kExitNoAccess},
      {{"ls", "--all"}, kExitUsage},
      {{"data", "list", "secretdoc"}, kExitNoAccess},

      {{"secret", "get", "v/s"}, kExitOk},
      {{"secret", "get", "v/missing"}, kExitNotFound},
      {{"secret", "get", "v/locked"}, kExitNoAccess},
      {{"secret", "get", "nokey"}, kExitUsage},
      {{"secret", "list", "v"}, kExitOk},
      {{"secret", "set", "v/s", "x"}, kExitFailure},
      {{"secret"}, kExitUsage},
      {{"secret", "set", "v/s"}, kExitUsage},

      {{"email"}, kExitUsage},
      {{"email", "send", "--subject"}, kExitUsage},
      {{"email", "send", "--to", "a@b", "--subject", "S", "hi"}, kExitNoAccess},  // not signed in
      {{"tool", "list"}, kExitOk},
      {{"tool", "nosuchtool"}, kExitUsage},
      {{"tool", "--all"}, kExitUsage},
      {{"webhook"}, kExitUsage},
      {{"webhook", "test", "deploy", "--verbose"}, kExitUsage},
      {{"webhook", "test", "deploy", "--method", "trace"}, kExitUsage},

      {{"login", "--url"}, kExitUsage},
      {{"login", "a", "b"}, kExitUsage},
      {{"login", "ghost"}, kExitNotFound},
      {{"login", "--url", "http://127.0.0.1:1", "--token", "sess_x"}, kExitUsage},
      {{"login", "--url", engine.url(), "--key", "wrongkey"},
       kExitNoAccess,
       [&] { reply("GET", "/api/v1/me", 401, R"({"error":"unauthorized"})"); }},
      {{"login", "--url", dead, "--key", "k"}, kExitFailure},
      {{"login", "--url", engine.url(), "--key", "admin-key"}, kExitOk},
      {{"logout"}, kExitOk},
      {{"logout", "--all"}, kExitUsage},
      {{"auth"}, kExitUsage},
      {{"auth", "reset"}, kExitUsage},
      {{"auth", "reset", "--force"}, kExitUsage},
      {{"sso", "whoami"}, kExitUsage},
      {{"sso", "logout"}, kExitOk},
      {{"swarms"}, kExitFailure},  // no control plane configured
      {{"swarms"}, kExitNoAccess, [&] { env.set("VUMO_CONTROL_URL", "https://cp.example"); }},  // not signed in
      {{"view"}, kExitUsage},
      {{"publish"}, kExitUsage},
      {{"publish", missing + "/x.swarm.toml"}, kExitFailure},
      {{"freeze"}, kExitUsage},
      {{"destroy", "a", "b"}, kExitUsage},
      {{"restart", "--now"}, kExitUsage},
      {{"dev", "--now"}, kExitUsage},
      {{"screenshot", "--now"}, kExitUsage},

      {{"init"}, kExitUsage},
      {{"frobnicate"}, kExitUsage},
      {{"frobnicate"}, kExitUsage, {}, true},
      {{"help"}, kExitOk},
      {{"help", "help"}, kExitOk},
      {{"help", "--help"}, kExitOk},
      {{"help", "version"}, kExitOk},
      {{"help", "init"}, kExitFailure},  // no help of its own; the reference follows
      {{"version"}, kExitOk},
      {{"version", "--bogus"}, kExitUsage},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const auto& w : row.words) name += w + " ";
    SCOPED_TRACE(name);
    if (row.setup) row.setup();
    if (row.remote) {
      env.set("VUMO_ENGINE_URL", engine.url());
      env.set("VUMO_API_KEY", "admin-key");
    }
    const size_t sent = engine.seen().size();
    auto r = run(row.words);
    EXPECT_EQ(r.code, row.code) << r.err;
    if (row.code == kExitUsage && r.err.find("sage: ") != std::string::npos) {
      // Only probes may have gone out: the local engine's health, or a remote
      // target's reachability.
      for (size_t i = sent; i < engine.seen().size(); ++i) {
        EXPECT_TRUE(engine.seen()[i].path == "/healthz" || engine.seen()[i].path == "/api/v1/agents")
            << engine.seen()[i].path;
      }
    }
    env.unset("VUMO_ENGINE_URL");
    env.unset("VUMO_API_KEY");
    env.unset("VUMO_CONTROL_URL");
    std::filesystem::remove(dir.path() / "cli-target.toml");
    prepare();
  }
}

// Each usage error names the verb's usage; a flag no verb knows is named.
TEST_F(ExitCodesTest, UsageErrorsShowTheVerbsUsageLine) {
  struct Row {
    Words words;
    std::string err;
  } rows[] = {
      {{"list", "--frobnicate"}, "list: unknown flag '--frobnicate'\nUsage: vumo-cli list\n"},
      {{"whoami", "--jsn"}, "whoami: unknown flag '--jsn'\nUsage: vumo-cli whoami [--json]\n"},
      {{"wire", "alice"},
       "Usage: vumo-cli wire <from> <to>\n  <from>/<to>: a node id OR exact name. Kind is inferred engine-side.\n"},
      {{"start", "--all"}, "start: unknown flag '--all'\nUsage: jaxo start <agent-id-or-name>\n"},
      {{"ls", "--all"}, "ls: unknown flag '--all'\nUsage: vumo-cli ls [<table>] [--json]\n"},
      {{"logout", "--now"}, "logout: unknown flag '--now'\nUsage: vumo-cli logout\n"},
      {{"loop", "fire", "L1", "--x=1"}, "loop: unknown flag '--x=1'\nUsage: vumo-cli loop fire <loop-id> [payload…]\n"},
      {{"write-context", "notes", "a", "--bogus"},
       "write-context: unknown flag '--bogus' (a text that begins with \"--\" goes after a lone \"--\")\n"
       "Usage: vumo-cli write-context <node> <text...>\n"},
      {{"init", "."}, "vumo-cli: unknown command 'init'\nRun `vumo-cli help` for the command reference.\n"},
  };
  for (const auto& row : rows) {
    auto r = run(row.words);
    EXPECT_EQ(r.err, row.err) << row.words[0];
    EXPECT_EQ(r.out, "") << row.words[0];
  }
  EXPECT_TRUE(engine.seen().empty());
  // Renamed with the program, like every text naming it.
  EXPECT_EQ(run({"list", "--frobnicate"}, "jaxo").err, "list: unknown flag '--frobnicate'\nUsage: jaxo list\n");
}

// write-context joins its words into one value; a word after a lone "--" is
// text even when it looks like a flag.
TEST_F(ExitCodesTest, WriteContextWritesTheJoinedTextOnly) {
  reply("PUT", "/api/v1/data/notes/today", 200, R"({"digest":"d2"})");
  EXPECT_EQ(run({"write-context", "notes/today", "remember", "the", "milk"}).code, kExitOk);
  EXPECT_EQ(run({"write-context", "notes/today", "--", "--verbose", "is", "a", "flag"}).code, kExitOk);
  auto puts = engine.seen("PUT", "/api/v1/data/notes/today");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].body, "remember the milk");
  EXPECT_EQ(puts[1].body, "--verbose is a flag");
}

}  // namespace
}  // namespace vumo::cli::testing
