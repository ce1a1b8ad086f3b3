// Every verb's exit code by outcome, against a stand-in engine: 0 ok, 1
// failure, 2 usage, 3 no access, 4 not found, except where a verb keeps
// another code for an outcome (its usage errors exit 1, a missing secret 2, a
// script that ended ok=false 2). A usage error always ends with the verb's
// usage line on standard error and sends nothing.

#include <functional>

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

using Words = std::vector<std::string>;

// kFailure and kUsageIsFailure are the same number: the second name tells a reader why a row
// expects 1, but no check on the code can tell them apart. 2 is not only for usage errors either,
// as `secret get v/missing` ends with it too.
constexpr int kOk = 0, kFailure = 1, kUsage = 2, kNoAccess = 3, kNotFound = 4;
// Verbs whose usage errors keep the code their reference gives them.
constexpr int kUsageIsFailure = kFailure;

class ExitCodesTest : public CliTest {
 protected:
  void SetUp() override { prepare(); }
  // The local engine's config.toml, the common routes and an empty board.
  void prepare() {
    // engine is a member and so exists before SetUp runs, which makes its port available here.
    local_engine(engine.port(), "admin-key");
    // The names in the paths pick the outcome. For the data routes doc answers 200, secretdoc 403,
    // ghost 404 and broken 503, which `read` turns into 0, 3, 4 and 1. Loop L2 gets a 403 as well,
    // but `loop` makes that 1. The listing of secretdoc is a route of its own, query included,
    // with the slash after the name encoded as %2F, so it can be refused while the plain listing
    // succeeds.
    for (const auto& [method, path, status, body] : std::vector<std::tuple<std::string, std::string, int, std::string>>{
             {"GET", "/api/v1/agents", 200, R"({"agents":[{"id":"01A","name":"alice"}]})"},
             {"GET", "/api/v1/me", 200, R"({"principal_kind":"operator"})"},
             {"GET", "/api/v1/wires", 200, R"({"wires":[]})"},
             {"GET", "/api/v1/nodes", 200, R"({"nodes":[]})"},
             {"POST", "/api/v1/cap/token", 200, R"({"token":"cap_x","name":"alice","agent_id":"01A"})"},
             {"POST", "/api/v1/place", 200, R"({"id":"01N"})"},
             {"POST", "/api/v1/agent/alice/start", 200, R"({"status":"starting"})"},
             {"POST", "/api/v1/agent/alice/stop", 409, R"({"reason":"not hosted"})"},
             {"POST", "/api/v1/loop/L1/fire", 200, "{}"},
             {"POST", "/api/v1/loop/L2/fire", 403, R"({"error":"no fire authority"})"},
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
             {"GET", "/api/v1/data?prefix=secretdoc%2F", 403, "{}"},
             {"GET", "/api/v1/secret/v/s", 200, "x"},
             {"GET", "/api/v1/secret/v/missing", 404, "{}"},
             {"GET", "/api/v1/secret/v", 200, R"({"secrets":[]})"},
             {"PUT", "/api/v1/secret/v/s", 500, R"({"error":"store down"})"},
             {"POST", "/api/v1/prompt", 202, R"({"prompt_id":"P1"})"},
             {"GET", "/api/v1/prompt/P1/state", 200, R"({"state":"queued"})"},
         }) {
      // Registering a route again has to replace its answer: rows override common routes, and
      // prepare puts them back.
      engine.on(method, path, status, body);
    }
    write("snapshot.toml", "agents = []\npipes = []\n");
  }
  StubHttp engine;
};

// Rows with the same words differ in what the engine answers. `msg --wait=0` sends the prompt and
// then looks at the state of P1: still queued gives 3, failed with the code gone gives 4, while
// without --wait the accepted prompt is enough for 0. The table also records where verbs part
// ways: a 404 is 4 for `read`, 1 for `unwire` and 2 for `secret get`.
TEST_F(ExitCodesTest, VerbsByOutcome) {
  // The last two members have defaults, so a row may give words and code alone. They are
  // positional: a remote row without a setup writes {} in its place, which leaves the function
  // empty and is skipped below.
  struct Row {
    Words words;
    int code;
    // The engine as the row needs it beyond the common routes.
    std::function<void(StubHttp&)> setup = {};
    bool remote = false;  // VUMO_ENGINE_URL names the stand-in
  } rows[] = {
      {{"whoami"}, kOk},
      {{"whoami", "--jsn"}, kUsage},
      {{"connections", "alice"}, kOk},
      {{"connections", "--json", "--all"}, kUsage},
      {{"connections"}, kUsage},
      {{"connections", "nobody"}, kUsage},  // its "no such agent" is a usage-class answer
      {{"token", "alice"}, kOk},
      {{"token"}, kUsage},
      {{"token", "alice"}, kFailure, [](StubHttp& e) { e.on("POST", "/api/v1/cap/token", 404, R"({"error":"no"})"); }},

      {{"msg", "--as", "alice", "bob", "hi"}, kOk, {}, true},
      {{"msg", "--wait=0", "--as", "alice", "bob", "hi"}, kNoAccess, {}, true},
      {{"msg", "--wait=0", "--as", "alice", "bob", "hi"}, kNotFound,
       [](StubHttp& e) { e.on("GET", "/api/v1/prompt/P1/state", 200, R"({"state":"failed","code":"gone"})"); }, true},
      {{"msg", "bob", "hi"}, kFailure,
       [](StubHttp& e) { e.on("POST", "/api/v1/prompt", 422, R"({"reason":"injected prompt from unknown origin 'api'"})"); },
       true},
      {{"msg", "bob"}, kUsageIsFailure, {}, true},
      {{"msg", "bob", "hi", "--loud"}, kUsageIsFailure, {}, true},
      {{"prompt", "alice"}, kUsageIsFailure, {}, true},

      {{"run"}, kUsageIsFailure},
      {{"run", "summarize", "x"}, kFailure},  // not inside an agent session
      {{"run-script"}, kUsageIsFailure},
      {{"set-module", "01S"}, kUsageIsFailure},
      {{"set-module", "01S", "/nonexistent.wasm"}, kFailure},

      {{"place", "agent", "Bob", "--runtime", "tui", "--prompt", "p"}, kOk},
      {{"place", "agent"}, kUsageIsFailure},
      {{"place", "agent", "Bob", "--colour", "red"}, kUsageIsFailure},
      {{"place", "agent", "Bob", "--runtime", "tui", "--prompt", "p"}, kFailure,
       [](StubHttp& e) { e.on("POST", "/api/v1/place", 422, R"({"reason":"board full"})"); }},
      {{"pipe", "3"}, kUsageIsFailure},
      {{"start", "alice"}, kOk},
      {{"start"}, kUsageIsFailure},
      {{"stop", "alice"}, kFailure},
      {{"loop", "fire", "L1"}, kOk},
      {{"loop", "fire", "L2"}, kFailure},
      {{"loop", "stop", "L1"}, kUsageIsFailure},
      {{"update"}, kUsageIsFailure},
      {{"update", "alice", "--name"}, kUsageIsFailure},
      {{"remove"}, kUsageIsFailure},
      {{"list"}, kOk},
      {{"list", "--frobnicate"}, kUsage},
      {{"list", "--frobnicate"}, kUsage, {}, true},

      {{"wire", "alice", "bob"}, kOk},
      {{"wire", "alice"}, kUsageIsFailure},
      {{"unwire", "alice", "nosuchnode"}, kFailure},  // not found (404) exits 1 for the wire verbs
      {{"grant", "doc", "to", "alice"}, kOk},
      {{"grant", "doc"}, kUsageIsFailure},
      {{"revoke", "doc", "from", "alice"}, kFailure},
      {{"ungrant", "doc", "alice", "--now"}, kUsageIsFailure},

      {{"read", "doc"}, kOk},
      {{"read", "secretdoc"}, kNoAccess},
      {{"read", "ghost"}, kNotFound},
      {{"read", "broken"}, kFailure},
      {{"read"}, kUsage},
      {{"read", "doc", "--raw"}, kUsage},
      {{"read-context", "ghost"}, kNotFound},
      {{"write", "doc", "v"}, kOk},
      {{"write", "secretdoc", "v"}, kNoAccess},
      {{"write", "doc"}, kUsage},
      {{"write-context", "doc", "two", "words"}, kOk},
      {{"ls"}, kOk},
      {{"ls", "secretdoc"}, kNoAccess},
      {{"ls", "--all"}, kUsage},
      {{"data", "list", "secretdoc"}, kNoAccess},

      {{"secret", "get", "v/s"}, kOk},
      {{"secret", "get", "v/missing"}, kUsage},  // a missing secret
      {{"secret", "list", "v"}, kOk},
      {{"secret", "set", "v/s", "x"}, kFailure},
      {{"secret"}, kUsageIsFailure},
      {{"secret", "set", "v/s"}, kUsageIsFailure},

      {{"email"}, kUsage},
      {{"email", "send", "--subject"}, kUsage},
      {{"tool", "list"}, kOk},
      {{"tool", "nosuchtool"}, kUsage},
      {{"tool", "--all"}, kUsage},
      {{"webhook"}, kUsageIsFailure},
      {{"webhook", "test", "deploy", "--verbose"}, kUsageIsFailure},

      {{"login", "--url"}, kUsageIsFailure},
      {{"login", "a", "b"}, kUsageIsFailure},
      {{"logout"}, kOk},
      {{"logout", "--all"}, kUsageIsFailure},
      {{"auth"}, kUsage},
      {{"auth", "reset"}, kUsage},
      {{"auth", "reset", "--force"}, kUsage},
      {{"sso", "whoami"}, kUsageIsFailure},
      {{"sso", "logout"}, kOk},
      {{"swarms"}, kFailure},  // not signed in to the control plane
      {{"view"}, kUsageIsFailure},
      {{"publish"}, kUsageIsFailure},
      {{"freeze"}, kUsageIsFailure},
      {{"destroy", "a", "b"}, kUsageIsFailure},
      {{"restart", "--now"}, kUsageIsFailure},
      {{"dev", "--now"}, kUsageIsFailure},
      {{"screenshot", "--now"}, kUsageIsFailure},
      {{"init"}, kFailure},

      {{"frobnicate"}, kFailure},
      {{"frobnicate"}, kFailure, {}, true},
      {{"help"}, kOk},
      {{"help", "help"}, kFailure},
      {{"version"}, kOk},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const auto& w : row.words) name += w + " ";
    // Names the row in a failure message, as the line is the same for all rows.
    SCOPED_TRACE(name);
    // Runs after prepare, so the row's answers win over the common ones.
    if (row.setup) row.setup(engine);
    // Both variables are unset again after the run, or a later local row would be sent to a remote
    // target.
    if (row.remote) {
      env.set("VUMO_ENGINE_URL", engine.url());
      env.set("VUMO_API_KEY", "admin-key");
    }
    // The list of requests grows from row to row, so the mark is taken before the run: with 5 seen
    // before and 6 after, only index 5 belongs to this row.
    const size_t sent = engine.seen().size();
    auto r = run(row.words);
    EXPECT_EQ(r.code, row.code) << r.err;
    // Also true for ordinary failures, as both constants are 1; the search for the usage text
    // narrows it down.
    const bool usage_error = row.code == kUsage || row.code == kUsageIsFailure;
    // Leaving out the first letter matches "Usage: " and "usage: " alike.
    if (usage_error && r.err.find("sage: ") != std::string::npos) {
      // Only the reachability probe of a remote target may have gone out.
      for (size_t i = sent; i < engine.seen().size(); ++i) EXPECT_EQ(engine.seen()[i].path, "/api/v1/agents");
    }
    env.unset("VUMO_ENGINE_URL");
    env.unset("VUMO_API_KEY");
    // Undoes what the row changed: after the row with the failed prompt, for example, P1 is queued
    // again. The config and the board file are rewritten too.
    prepare();
  }
}

// Each usage error names the verb's usage; a flag no verb knows is named.
TEST_F(ExitCodesTest, UsageErrorsShowTheVerbsUsageLine) {
  // Standard error is compared whole, so the order is fixed: first the line naming the flag, then
  // the usage. The flag is quoted as typed, value included, as with --x=1. A missing word, as in
  // `wire alice`, gives the usage without such a first line.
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
  };
  for (const auto& row : rows) {
    auto r = run(row.words);
    EXPECT_EQ(r.err, row.err) << row.words[0];
    EXPECT_EQ(r.out, "") << row.words[0];
  }
  // One check covers all the rows: prepare registers answers but sends nothing, and these local
  // runs have no remote target to probe, so a single request would mean that a bad call got past
  // the argument check.
  EXPECT_TRUE(engine.seen().empty());
  // Renamed with the program, like every text naming it.
  EXPECT_EQ(run({"list", "--frobnicate"}, "jaxo").err, "list: unknown flag '--frobnicate'\nUsage: jaxo list\n");
}

}  // namespace
}  // namespace vumo::cli::testing
