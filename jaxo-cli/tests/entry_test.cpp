// The entry: reference text, per-verb help, version, the displayed name and
// the dispatch of verbs by mode.

#include <regex>

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

// Only the bare call is checked in detail; the other two are compared with it, so any difference
// between the three spellings fails.
TEST_F(CliTest, NoVerbAndHelpPrintTheSameReference) {
  auto bare = run({});
  auto help = run({"help"});
  auto dash = run({"--help"});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(dash.code, 0);
  EXPECT_TRUE(bare.out.starts_with("vumo-cli — command-line client for the VUMO / JAXO engine\n\nUSAGE:\n"));
  EXPECT_TRUE(bare.out.ends_with("Run `vumo-cli help <command>` for one command's full detail.\n"));
  EXPECT_EQ(bare.out, help.out);
  EXPECT_EQ(bare.out, dash.out);
  EXPECT_EQ(bare.err, "");
  for (const char* section :
       {"SELF (who am I in the swarm — works inside any agent session)", "GRAPH & AGENTS",
        "GRAPH MEMORY  (node-as-keyspace — durable, wire-gated; engine HTTP API)", "AUTH / TARGET",
        "SWARM LIFECYCLE", "DEV / OPS", "ENVIRONMENT", "EXAMPLES", "Missing → exit 4 · no access wire → exit 3."}) {
    EXPECT_NE(bare.out.find(section), std::string::npos) << section;
  }
}

// A verb can have a handler and still no help: exit_codes_test.cpp runs set-module and
// read-context as verbs, yet neither has a text. The reference goes to standard error here and
// standard output stays empty, so a caller capturing the output does not take it for the answer.
TEST_F(CliTest, HelpForAWordWithoutEntryShowsTheReferenceOnStandardError) {
  for (const char* word : {"help", "set-module", "run-script", "data", "read-context", "write-context", "init"}) {
    auto r = run({"help", word});
    EXPECT_EQ(r.code, 1) << word;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(std::string("vumo-cli: no help for '") + word +
                                  "'. The full reference:\n\nvumo-cli — command-line client"))
        << r.err;
  }
  // The help flag is handled before the verb is looked up, so the message speaks of missing help
  // and not of an unknown command.
  auto unknown = run({"frobnicate", "--help"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(unknown.err.starts_with("vumo-cli: no help for 'frobnicate'."));
}

TEST_F(CliTest, PerVerbHelpOnlyAsTheFirstWordAfterTheVerb) {
  auto help = run({"help", "wire"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("vumo-cli wire <from> <to>\n")) << help.out;
  // help.out is known to be the text for `wire` by now, so the next two comparisons cannot pass on
  // empty strings.
  EXPECT_EQ(run({"wire", "--help"}).out, help.out);
  EXPECT_EQ(run({"wire", "-h", "extra"}).out, help.out);
  EXPECT_EQ(run({"ungrant", "--help"}).out, run({"help", "revoke"}).out);
  auto auth = run({"auth", "--help"});
  // Pins the whole text, with the final newline that the stored literal lacks.
  EXPECT_EQ(auth.out,
            "vumo-cli auth reset --yes\n\nBREAK-GLASS (owner-only, LOCAL-ONLY): factory-reset the local engine's "
            "auth\nstate — every user credential, session, and revocation epoch is wiped, and\nsignup reopens (the "
            "first user bootstraps as the new owner). Talks to the\nengine's unix socket at "
            "<data_dir>/breakglass.sock (0600) — holding the OS\naccount that owns the data dir IS the "
            "authorization; it is unreachable over\nany network. Every firing is audited (auth.breakglass chain "
            "event).\nRequires --yes. The engine must be running.\n");
  // "--help" later among the words is an ordinary argument of the verb.
  auto later = run({"wire", "a", "b", "--help"});
  EXPECT_EQ(later.code, 1);
  EXPECT_NE(later.err.find("Usage: vumo-cli wire <from> <to>"), std::string::npos);
}

TEST_F(CliTest, VersionLine) {
  // regex_match has to cover the whole output, newline included, so an extra line would fail. The
  // pattern allows both names; the starts_with checks settle which one is shown.
  static const std::regex line("(vumo-cli|jaxo) [0-9a-f]{12} \\(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\)\n");
  for (const char* v : {"version", "-V", "--version"}) {
    auto r = run({v});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    EXPECT_TRUE(r.out.starts_with("vumo-cli "));
  }
  auto jaxo = run({"version"}, "jaxo");
  EXPECT_TRUE(jaxo.out.starts_with("jaxo ")) << jaxo.out;
}

// The name jaxo rewrites the texts; another name, such as vumo-cli-dev, appears in the diagnostics
// but leaves the reference as it is.
TEST_F(CliTest, NamedJaxoTheTextsSayJaxo) {
  auto help = run({"help"}, "jaxo");
  EXPECT_TRUE(help.out.starts_with("jaxo — command-line client"));
  EXPECT_EQ(help.out.find("vumo-cli"), std::string::npos);
  auto dev = run({"frobnicate"}, "vumo-cli-dev");
  EXPECT_EQ(dev.err,
            "vumo-cli-dev: unknown command 'frobnicate'\nRun `vumo-cli-dev help` for the command reference.\n");
  EXPECT_EQ(run({"help"}, "vumo-cli-dev").out, run({"help"}).out);
}

TEST_F(CliTest, UnknownVerbInLocalMode) {
  auto r = run({"frobnicate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vumo-cli: unknown command 'frobnicate'\nRun `vumo-cli help` for the command reference.\n");
}

// Only the two dispatch messages are ruled out; exit code and wording are left open, since each
// handler answers the bogus word in its own way.
TEST_F(CliTest, EveryVerbOfTheTableHasItsHandler) {
  for (const char* verb : {"login", "logout", "email", "tool", "sso", "swarms", "view", "publish", "freeze",
                           "destroy"}) {
    auto r = run({verb, "--bogus-word"});
    EXPECT_EQ(r.err.find("not available in this build"), std::string::npos) << verb << ": " << r.err;
    EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << verb << ": " << r.err;
  }
}

TEST_F(CliTest, RemoteModeChecksTheEngineThenRefusesLocalOnlyVerbs) {
  StubHttp engine;
  engine.on("GET", "/api/v1/agents", 200, R"({"agents":[]})");
  // The trailing slash must not be doubled when a path is added: the count at the end looks for
  // /api/v1/agents exactly.
  env.set("VUMO_ENGINE_URL", engine.url() + "/");
  env.set("JAXO_TOKEN", "cap_agent_token");
  // One of these is a verb and the other is not, yet both get the same refusal. Each run probes
  // the token once, which makes the two requests counted at the end.
  for (const char* verb : {"dev", "frobnicate"}) {
    auto r = run({verb});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, std::string("'") + verb +
                         "' is not available in remote/agent mode — it runs only against a local engine. Run "
                         "`vumo-cli help` for the verbs that work here.\n(targeting JAXO_TOKEN env (agent) — "
                         "`vumo-cli logout` to use the local engine)\n");
  }
  // The agent token was probed before the refusal.
  EXPECT_EQ(engine.seen("GET", "/api/v1/agents").size(), 2u);
}

TEST_F(CliTest, RemoteListPrintsOneLinePerAgent) {
  StubHttp engine;
  env.set("VUMO_ENGINE_URL", engine.url());
  env.set("VUMO_API_KEY", "admin-key");
  struct Case {
    int status;
    std::string body;
    int code;
    std::string out, err;
  } cases[] = {
      {200, R"({"agents":[]})", 0, "=== AGENTS ===\n  (none)\n", ""},
      {200, "not json", 0, "=== AGENTS ===\n  (none)\n", ""},
      {200,
       R"({"agents":[{"id":"01A","name":"Alice","kind":"Agent","status":"idle","hosted":true},)"
       R"({"id":7,"name":"Bo\u001b[31m","hosted":"yes"}]})",
       0,
       "=== AGENTS ===\n  [01A] Alice  kind=Agent  status=idle  hosted=true\n"
       "  [?] Bo\\u{1b}[31m  kind=?  status=?  hosted=false\n",
       ""},
      // The key is probed first (an environment target on this machine), so the refusal is noticed twice.
      {401, "", 1, "", "UNAUTHORIZED: the engine refused this VUMO_API_KEY\n"},
      {500, "boom", 1, "", "Engine returned 500: boom\n"},
  };
  for (const auto& c : cases) {
    // Replaces the previous case's answer on the same route.
    engine.on("GET", "/api/v1/agents", c.status, c.body);
    auto r = run({"list"});
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.out, c.out);
    // A 401 already stops the probe, which writes its message ahead of the other. A 500 passes the
    // probe without a word, so that text is compared whole.
    if (c.status == 401) {
      EXPECT_TRUE(r.err.starts_with("the engine REFUSED this session's credential")) << r.err;
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  auto seen = engine.seen("GET", "/api/v1/agents").back();
  // A missing header would be inserted as an empty string here and fail the comparison.
  EXPECT_EQ(seen.headers["authorization"], "Bearer admin-key");
  EXPECT_EQ(seen.headers.count("x-vumo-agent"), 0u);
}

TEST_F(CliTest, RemoteListTransportFailure) {
  // A login target with an admin key is not probed first: the listing meets the dead port itself.
  const std::string url = "http://127.0.0.1:" + std::to_string(dead_port());
  write("cli-target.toml", "url = \"" + url + "\"\napi_key = \"admin-key\"\n");
  auto r = run({"list"});
  EXPECT_EQ(r.code, 1);
  // The reason after the colon is not pinned.
  EXPECT_TRUE(r.err.starts_with("Request to " + url + " failed: ")) << r.err;
}

}  // namespace
}  // namespace vumo::cli::testing
