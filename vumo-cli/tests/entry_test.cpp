// The entry: reference text, per-verb help, version, the displayed name and
// the dispatch of verbs by mode.

#include <algorithm>
#include <regex>

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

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
        "GRAPH MEMORY  (node-as-keyspace — durable, wire-gated; engine HTTP API)", "AUTH / TARGET", "SWARM LIFECYCLE",
        "DEV / OPS", "ENVIRONMENT", "EXAMPLES", "Missing → exit 4 · no access wire → exit 3."}) {
    EXPECT_NE(bare.out.find(section), std::string::npos) << section;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

size_t leading_blanks(const std::string& line) {
  size_t n = line.find_first_not_of(' ');
  return n == std::string::npos ? line.size() : n;
}

// Every section's heading stands alone on its line, and under it every verb
// has its entry in this order, each followed by its indented explanation. An
// entry that is dropped, moved to another section or left without its
// explanation shows here.
TEST_F(CliTest, ReferenceSectionsListEveryEntryWithItsExplanation) {
  struct Section {
    std::string heading;
    std::vector<std::string> entries;
  } sections[] = {
      {"SELF (who am I in the swarm — works inside any agent session)",
       {"whoami [--json]", "connections [<agent>] [--json]", "token <agent> [--json]"}},
      {"GRAPH & AGENTS",
       {"msg [--wait[=SECS]] [--as <agent>] <to> <msg…|--stdin|--file <path>>",
        "prompt [--wait[=SECS]] <from> <to> <msg…|--stdin|--file <path>>",
        "run <script> [input...]",
        "set-module <node-id> <path-to.wasm>",
        "place agent <name> [<gx> <gy>]",
        "place context <name> <gx> <gy>",
        "place table <name> <gx> <gy>",
        "place script <name> <gx> <gy>",
        "place lab <gx> <gy>",
        "place loop <gx> <gy>",
        "place belt|chest|loader <gx> <gy>",
        "place tool <gx> <gy>",
        "place graph <name> <gx> <gy>",
        "place endpoint <name> <gx> <gy>",
        "pipe <gx> <gy> [--dir DIR]",
        "start <agent-id-or-name>",
        "stop <agent-id-or-name>",
        "loop fire <loop-id> [payload…]",
        "update <id-or-name> [opts]",
        "remove <node-id>",
        "list",
        "wire <from> <to>",
        "unwire <from> <to>",
        "grant <node> to <agent>",
        "revoke <node> from <agent>"}},
      {"GRAPH MEMORY  (node-as-keyspace — durable, wire-gated; engine HTTP API)",
       {"read <node> [--json]", "read <table>/<row> [--json]", "write <node> <value>", "write <table>/<row> <value>",
        "ls [<table>]"}},
      {"SECRETS  (encrypted vault — values are never echoed)",
       {"secret set <vault>/<name> <value>", "secret get <vault>/<name> [--reveal]", "secret list <vault>"}},
      {"EMAIL  (one verb, two targets — agent sessions relay via the ENGINE, wire-gated)",
       {"email send [--to <addr>] --subject <s> [--reply-to <addr>]"}},
      {"TOOLS  (self-describing capability registry — the wire IS the capability)",
       {"tool [list]", "tool <id> [--help]", "tool <id> <args...>"}},
      {"APPS  (detect + package a swarm for launch)", {"init [DIR] [flags]"}},
      {"WEBHOOKS", {"webhook test <path> [flags]"}},
      {"AUTH / TARGET  (which engine + key the CLI uses)",
       {"login <swarm-name>", "login --url <url> --key <key>", "login --token <cap_…> [--url <url>]", "login --local",
        "logout", "whoami", "auth reset --yes"}},
      {"SWARM LIFECYCLE",
       {"sso login", "sso logout", "swarms", "view swarms", "publish [--template <path>] <path>", "freeze <swarm-id>",
        "destroy <swarm-id> [--yes]"}},
      {"DEV / OPS", {"restart [--skip-build]", "dev [--skip-build]", "screenshot [path]"}},
  };
  const auto lines = lines_of(run({"help"}).out);
  size_t at = 0;
  for (const auto& section : sections) {
    auto heading = std::find(lines.begin() + static_cast<long>(at), lines.end(), section.heading);
    ASSERT_NE(heading, lines.end()) << "missing or out of order: " << section.heading;
    size_t i = static_cast<size_t>(heading - lines.begin()) + 1;
    std::vector<std::string> found;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
      const std::string& line = lines[i];
      if (leading_blanks(line) != 2) continue;
      // The synopsis ends where the column of its one-line summary begins.
      std::string synopsis =
          line.substr(2, line.find("  ", 2) == std::string::npos ? std::string::npos : line.find("  ", 2) - 2);
      found.push_back(synopsis);
      size_t next = i + 1;
      while (next < lines.size() && leading_blanks(lines[next]) > 6) ++next;  // a synopsis' second line
      ASSERT_LT(next, lines.size());
      EXPECT_EQ(leading_blanks(lines[next]), 6u) << "no explanation under: " << synopsis;
    }
    EXPECT_EQ(found, section.entries) << section.heading;
    at = i;
  }
  // GRAPH MEMORY ends with the exit codes of its verbs.
  auto memory = std::find(lines.begin(), lines.end(), sections[2].heading);
  auto memory_end = std::find(memory, lines.end(), "");
  EXPECT_EQ(*(memory_end - 1), "      Missing → exit 4 · no access wire → exit 3.");
  // The email synopsis goes on with its remaining flags on the next line.
  auto email = std::find(lines.begin(), lines.end(), sections[4].heading);
  EXPECT_EQ(*(email + 2), "             [--idempotency-key <k>] [--from-name <n>] <body...|--stdin>");

  auto environment = std::find(lines.begin(), lines.end(), "ENVIRONMENT");
  ASSERT_NE(environment, lines.end());
  std::vector<std::string> variables;
  for (auto it = environment + 1; it != lines.end() && !it->empty(); ++it) {
    if (leading_blanks(*it) == 2) variables.push_back(it->substr(2, it->find(' ', 2) - 2));
  }
  EXPECT_EQ(variables,
            (std::vector<std::string>{"VUMO_ENGINE_URL", "VUMO_API_KEY", "VUMO_DATA_DIR", "JAXO_TOKEN",
                                      "JAXO_ENGINE_URL", "AGENT_ID", "VUMO_AGENT_NAME", "VUMO_CONTROL_URL"}));
  auto examples = std::find(lines.begin(), lines.end(), "EXAMPLES");
  ASSERT_LT(examples + 6, lines.end());
  EXPECT_EQ(std::vector<std::string>(examples + 1, examples + 6),
            (std::vector<std::string>{"  vumo-cli list", "  vumo-cli prompt Alice Bob \"summarise the notes\"",
                                      "  vumo-cli write notes/today \"remember the milk\"",
                                      "  printf pl4nk9 | vumo-cli secret set keys/openai --stdin",
                                      "  VUMO_ENGINE_URL=https://box.example.com VUMO_API_KEY=... vumo-cli list"}));
  EXPECT_EQ(*(examples + 6), "");
  EXPECT_EQ(lines.back(), "Run `vumo-cli help <command>` for one command's full detail.");
}

// Every verb of the reference, aliases included, opens its help with its own
// synopsis, on standard output, both ways of asking.
TEST_F(CliTest, EveryVerbWithAHelpEntryOpensWithItsSynopsis) {
  for (const char* verb :
       {"whoami", "connections", "token",  "msg",    "prompt",  "run",          "run-script", "set-module",
        "place",  "pipe",        "start",  "stop",   "loop",    "update",       "remove",     "list",
        "wire",   "unwire",      "grant",  "revoke", "read",    "read-context", "write",      "write-context",
        "ls",     "data",        "secret", "email",  "tool",    "webhook",      "login",      "logout",
        "auth",   "sso",         "swarms", "view",   "publish", "freeze",       "destroy",    "restart",
        "dev",    "screenshot",  "help",   "version"}) {
    auto r = run({"help", verb});
    EXPECT_EQ(r.code, 0) << verb;
    EXPECT_EQ(r.err, "") << verb;
    EXPECT_TRUE(r.out.starts_with(std::string("vumo-cli ") + verb + " ") ||
                r.out.starts_with(std::string("vumo-cli ") + verb + "\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n")) << verb;
    EXPECT_EQ(run({verb, "--help"}).out, r.out) << verb;
  }
}

// `init` is listed in the reference but is no verb of this build.
TEST_F(CliTest, HelpForAWordWithoutEntryShowsTheReferenceOnStandardError) {
  for (const char* word : {"init", "frobnicate"}) {
    auto r = run({"help", word});
    EXPECT_EQ(r.code, 1) << word;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(std::string("vumo-cli: no help for '") + word +
                                  "'. The full reference:\n\nvumo-cli — command-line client"))
        << r.err;
  }
  auto unknown = run({"frobnicate", "--help"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "vumo-cli: unknown command 'frobnicate'\nRun `vumo-cli help` for the command reference.\n");
}

// Help anywhere among the words before a lone "--", a flag's value aside,
// and nothing is sent: no engine is configured here, and every case still
// answers 0 with the help.
TEST_F(CliTest, HelpAnywhereBeforeTheFlagsEnd) {
  auto help = run({"help", "wire"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("vumo-cli wire <from> <to>\n")) << help.out;
  struct Case {
    std::vector<std::string> words;
    std::string help_of;
  } cases[] = {
      {{"wire", "--help"}, "wire"},
      {{"wire", "-h", "extra"}, "wire"},
      {{"wire", "a", "b", "--help"}, "wire"},
      {{"ungrant", "x", "from", "y", "-h"}, "revoke"},
      {{"msg", "--as", "a", "b", "--help"}, "msg"},
      {{"msg", "--wait=3", "b", "hello", "-h"}, "msg"},
      {{"secret", "set", "v/n", "--stdin", "--help"}, "secret"},
      {{"auth", "--help"}, "auth"},
      {{"loop", "fire", "01LOOP", "--help"}, "loop"},
      {{"place", "loop", "8", "2", "--help"}, "place"},
      {{"read-context", "notes", "--help"}, "read-context"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, 0) << c.words[0] << " " << r.err;
    EXPECT_EQ(r.err, "") << c.words[0];
    EXPECT_EQ(r.out, run({"help", c.help_of}).out) << c.words[0];
  }
  // A flag's value, and every word after "--", is no help request.
  auto as_value = run({"msg", "--file", "--help", "b"});
  EXPECT_EQ(as_value.code, 1);
  EXPECT_TRUE(as_value.err.starts_with("failed to read the message file --help: ")) << as_value.err;
  auto after = run({"wire", "a", "--", "--help"});
  EXPECT_EQ(after.code, 1);
  EXPECT_EQ(after.out, "");
  EXPECT_TRUE(after.err.starts_with("Error: no API key for the local engine.")) << after.err;
}

TEST_F(CliTest, VersionLine) {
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

// help and version are verbs like the others: their help is help, and words
// they do not take are usage errors.
TEST_F(CliTest, HelpAndVersionOfThemselves) {
  const std::string help_of_help = run({"help", "help"}).out;
  EXPECT_TRUE(help_of_help.starts_with("vumo-cli help [<command>]\n")) << help_of_help;
  for (std::vector<std::string> words :
       {std::vector<std::string>{"help", "help"}, {"help", "--help"}, {"-h", "-h"}, {"--help", "help", "extra"}}) {
    auto r = run(words);
    EXPECT_EQ(r.code, 0) << words[1];
    EXPECT_EQ(r.out, help_of_help) << words[1];
    EXPECT_EQ(r.err, "");
  }
  const std::string help_of_version = run({"help", "version"}).out;
  EXPECT_TRUE(help_of_version.starts_with("vumo-cli version\n")) << help_of_version;
  EXPECT_EQ(run({"help", "-V"}).out, help_of_version);
  EXPECT_EQ(run({"--version", "--help"}).out, help_of_version);

  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"version", "--bogus"}, "version: unknown flag '--bogus'\nUsage: vumo-cli version\n"},
      {{"-V", "extra"}, "version: unexpected argument 'extra'\nUsage: vumo-cli version\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, 2) << c.words[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CliTest, NamedJaxoTheTextsSayJaxo) {
  auto help = run({"help"}, "jaxo");
  EXPECT_TRUE(help.out.starts_with("jaxo — command-line client"));
  EXPECT_EQ(help.out.find("vumo-cli"), std::string::npos);
  auto dev = run({"frobnicate"}, "vumo-cli-dev");
  EXPECT_EQ(dev.err,
            "vumo-cli-dev: unknown command 'frobnicate'\nRun `vumo-cli-dev help` for the command reference.\n");
  EXPECT_EQ(run({"help"}, "vumo-cli-dev").out, run({"help"}).out);
}

// An unknown verb is told as unknown whatever the target, before anything is
// resolved or sent.
TEST_F(CliTest, UnknownVerbInEveryMode) {
  const std::string unknown =
      "vumo-cli: unknown command 'frobnicate'\nRun `vumo-cli help` for the command reference.\n";
  StubHttp engine;
  engine.on("GET", "/api/v1/agents", 200, R"({"agents":[]})");
  auto local = run({"frobnicate"});
  EXPECT_EQ(local.code, 2);
  EXPECT_EQ(local.out, "");
  EXPECT_EQ(local.err, unknown);
  write("cli-target.toml", "url = \"" + engine.url() + "\"\napi_key = \"admin-key\"\n");
  EXPECT_EQ(run({"frobnicate"}).err, unknown);
  env.set("VUMO_ENGINE_URL", engine.url());
  env.set("JAXO_TOKEN", "cap_agent_token");
  EXPECT_EQ(run({"frobnicate", "x"}).err, unknown);
  EXPECT_TRUE(engine.seen().empty());
}

TEST_F(CliTest, EveryVerbOfTheTableHasItsHandler) {
  for (const char* verb :
       {"login", "logout", "email", "tool", "sso", "swarms", "view", "publish", "freeze", "destroy"}) {
    auto r = run({verb, "--bogus-word"});
    EXPECT_EQ(r.err.find("not available in this build"), std::string::npos) << verb << ": " << r.err;
    EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << verb << ": " << r.err;
  }
}

TEST_F(CliTest, RemoteModeChecksTheEngineThenRefusesLocalOnlyVerbs) {
  StubHttp engine;
  engine.on("GET", "/api/v1/agents", 200, R"({"agents":[]})");
  env.set("VUMO_ENGINE_URL", engine.url() + "/");
  env.set("JAXO_TOKEN", "cap_agent_token");
  for (const char* verb : {"dev", "pipe"}) {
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
      {401, "", 3, "", "UNAUTHORIZED: the engine refused this VUMO_API_KEY\n"},
      {500, "boom", 1, "", "Engine returned 500: boom\n"},
  };
  for (const auto& c : cases) {
    engine.on("GET", "/api/v1/agents", c.status, c.body);
    auto r = run({"list"});
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.out, c.out);
    if (c.status == 401) {
      EXPECT_TRUE(r.err.starts_with("the engine REFUSED this session's credential")) << r.err;
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  auto seen = engine.seen("GET", "/api/v1/agents").back();
  EXPECT_EQ(seen.headers["authorization"], "Bearer admin-key");
  EXPECT_EQ(seen.headers.count("x-vumo-agent"), 0u);
}

TEST_F(CliTest, RemoteListTransportFailure) {
  // A login target with an admin key is not probed first: the listing meets the dead port itself.
  const std::string url = "http://127.0.0.1:" + std::to_string(dead_port());
  write("cli-target.toml", "url = \"" + url + "\"\napi_key = \"admin-key\"\n");
  auto r = run({"list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Request to " + url + " failed: ")) << r.err;
}

}  // namespace
}  // namespace vumo::cli::testing
