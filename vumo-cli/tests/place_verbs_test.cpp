// place and pipe: the argument grammar, the bodies sent on each road and how
// the replies read.

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "stub_socket.hpp"
#include "vumo/cli/place_verbs.hpp"

namespace vumo::cli::testing {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;

TEST(PlaceRequest, BodiesOfTheHttpKinds) {
  struct Case {
    Words words;
    json body;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"agent", "Bob", "--runtime", "tui", "--prompt", "p"},
       {{"node_kind", "agent"}, {"name", "Bob"}, {"prompt", "p"}, {"runtime", "tui"}, {"near_self", true}},
       {}},
      {{"agent", "Bob", "4", "2", "--runtime", "cloud", "--prompt", "p", "--budget", "+7", "--projects", " a, ,b "},
       {{"node_kind", "agent"},
        {"name", "Bob"},
        {"prompt", "p"},
        {"runtime", "cloud"},
        {"gx", 4},
        {"gy", 2},
        {"budget", 7},
        {"projects", {"a", "b"}}},
       {}},
      {{"agent", "Bob", "--at", " 4 , -2 ", "--near", "self", "--runtime", "tui", "--prompt", "--x", "--query", "q"},
       {{"node_kind", "agent"},
        {"name", "Bob"},
        {"prompt", "--x"},
        {"runtime", "tui"},
        {"gx", 4},
        {"gy", -2},
        {"near_self", true}},
       {}},
      {{"agent", "--name", "Bob", "4", "2", "--kind", "cloud", "--prompt", "p"},
       {{"node_kind", "agent"}, {"name", "Bob"}, {"prompt", "p"}, {"runtime", "cloud"}, {"gx", 4}, {"gy", 2}},
       {"`--name` is deprecated; use `place agent <name>`",
        "`--kind tui|cloud` is deprecated; use `--runtime tui|cloud`"}},
      {{"context", "Notes", "6", "2", "--projects", "x", "--query", "q"},
       {{"node_kind", "context"}, {"name", "Notes"}, {"gx", 6}, {"gy", 2}},
       {}},
      {{"endpoint", "", "-3", "+0"}, json(), {}},  // an empty name: refused below
      {{"graph", "G", "1", "2", "--query", "q"},
       {{"node_kind", "graph"}, {"name", "G"}, {"gx", 1}, {"gy", 2}, {"query", "q"}},
       {}},
      {{"graph", " ", "1", "2"}, {{"node_kind", "graph"}, {"name", " "}, {"gx", 1}, {"gy", 2}}, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_place_request(c.words);
    if (c.body.is_null()) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, c.body) << c.words[1];
    EXPECT_EQ(r->warnings, c.warnings);
  }
}

TEST(PlaceRequest, EveryMessageOfTheGrammar) {
  const std::string kinds = "agent, context, table, script, graph, endpoint";
  struct Case {
    Words words;
    std::string text;
    bool with_usage = true;
  } cases[] = {
      {{},
       "place needs a kind — supported: " + kinds + ". e.g. `place agent <name>` or `place context <name> <gx> <gy>`"},
      {{"--budget", "5"}, "place needs a kind — supported: " + kinds + ". e.g. `place agent <name>`"},
      {{"--runtime", "tui"}, "`place <name> --runtime …` was removed; use `place agent <name> --runtime …`"},
      {{"Researcher", "--runtime", "tui"},
       "`place <name> --runtime …` was removed; use `place agent <name> --runtime …`"},
      {{"Loop", "8", "2"},
       "unknown placement kind 'Loop' — supported: " + kinds + ". For an agent named 'Loop', use `place agent Loop`."},
      {{"agent", "Bob", "--at"}, "--at needs a value (<gx,gy>)"},
      {{"agent", "Bob", "--near"}, "--near needs a value (only `--near self`)"},
      {{"agent", "--name"}, "--name needs a value"},
      {{"agent", "Bob", "--kind"}, "--kind needs a value (tui|cloud)"},
      {{"agent", "Bob", "--runtime"}, "--runtime needs a value (tui|cloud)"},
      {{"graph", "--query"}, "--query needs a value"},
      {{"agent", "--prompt"}, "--prompt needs a value"},
      {{"agent", "--budget"}, "--budget needs a value"},
      {{"agent", "--projects"}, "--projects needs a value"},
      {{"agent", "Bob", "--at", "4,2,1"}, "invalid --at '4,2,1': expected <gx,gy> (e.g. --at 4,2)"},
      {{"agent", "Bob", "--at", "4,99999999999"}, "invalid --at '4,99999999999': expected <gx,gy> (e.g. --at 4,2)"},
      {{"agent", "Bob", "--near", "me"}, "only `--near self` is supported (got 'me')"},
      {{"agent", "Bob", "--budget", "-1"}, "invalid --budget '-1': expected a non-negative integer"},
      {{"agent", "Bob", "--budget", "18446744073709551616"},
       "invalid --budget '18446744073709551616': expected a non-negative integer"},
      {{"agent", "Bob", "--verbose"}, "unknown or incomplete flag '--verbose'"},
      {{"agent"}, "place agent needs a <name>"},
      {{"agent", "Bob", "--name", "Bob"}, "give the name once: `place agent <name>` OR --name, not both"},
      {{"agent", "--name", "Bob", "4"}, "gx and gy must both be given, or neither"},
      {{"agent", "Bob", "--at", "4,2", "5", "6"}, "give coordinates as positional <gx> <gy> OR --at <gx,gy>, not both"},
      {{"agent", "Bob", "x", "4"}, "gx and gy must be integers"},
      {{"agent", "Bob", "4", "x"}, "gy must be an integer"},
      {{"agent", "Bob", "+", "4"}, "gx and gy must be integers"},
      {{"agent", "Bob", "4"}, "gx and gy must both be given, or neither"},
      {{"agent", "Bob", "4", "2", "1"}, "gx and gy must both be given, or neither"},
      {{"agent", "Bob", "--runtime", "TUI", "--prompt", "p"}, "--runtime must be 'tui' or 'cloud' (got 'TUI')"},
      {{"agent", "Bob", "--runtime", "tui"}, "place agent: --prompt is required", false},
      {{"agent", "Bob"}, "place agent: --prompt is required", false},
      {{"agent", "Bob", "--prompt", "p"},
       "place agent: --runtime is required (tui = hosted on your machine, no token metering; cloud = engine-hosted "
       "headless body)",
       false},
      {{"context", "Notes", "6", "2", "--prompt", "x"},
       "context takes no --prompt/--budget/--runtime (it spawns no body)"},
      {{"table", "T", "6", "2", "--near", "self"}, "table takes no --prompt/--budget/--runtime (it spawns no body)"},
      {{"script", "S", "--at", "1,2"}, "script takes no --prompt/--budget/--runtime (it spawns no body)"},
      {{"context", "  ", "6", "2"}, "context needs <name> <gx> <gy>"},
      {{"table", "T", "6"}, "table needs <name> <gx> <gy>"},
      {{"endpoint", "E", "6", "2.5"}, "endpoint needs <name> <gx> <gy>"},
      {{"graph", "G", "1", "2", "--name", "H"}, "graph takes no --prompt/--budget/--runtime"},
      {{"graph", "G", "1"}, "graph needs <name> <gx> <gy> [--query <sql>]"},
      {{"graph", "G", "1", "y"}, "graph needs <name> <gx> <gy>"},
  };
  for (const auto& c : cases) {
    auto r = parse_place_request(c.words);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(r.error().with_usage, c.with_usage) << c.text;
  }
}

TEST(PlaceRequest, IntegerWords) {
  EXPECT_EQ(parse_signed("+7", INT32_MIN, INT32_MAX), 7);
  EXPECT_EQ(parse_signed("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(parse_signed("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
  for (const char* bad : {"", "+", "-", " 1", "1 ", "2147483648", "0x1", "1e3", "--1"}) {
    EXPECT_EQ(parse_signed(bad, INT32_MIN, INT32_MAX), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_signed("9223372036854775808", INT64_MIN, INT64_MAX), std::nullopt);
  EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned("-0"), std::nullopt);
}

class PlaceVerbsTest : public CliTest {
 protected:
  PlaceVerbsTest() { local_engine(engine.port(), "admin-key"); }
  std::filesystem::path sock() { return socket_path(); }
  StubHttp engine;
};

TEST_F(PlaceVerbsTest, HttpRoadRepliesAndUsage) {
  env.set("VUMO_AGENT_NAME", "Boss");
  const Words agent{"place", "agent", "Bob", "--runtime", "tui", "--prompt", "p"};
  struct Case {
    int status;
    std::string body;
    int code;
    std::string out, err;
  } cases[] = {
      {200, R"({"id":"01B","name":"Bob"})", 0, "{\n  \"id\": \"01B\",\n  \"name\": \"Bob\"\n}\n", ""},
      {200, "not json", 0, "null\n", ""},
      {422, R"({"error":"e","reason":"over budget"})", 1, "", "rejected (422): over budget\n"},
      {400, R"({"error":"bad cell"})", 1, "", "rejected (400): bad cell\n"},
      {429, "", 1, "", "rejected (429): rejected\n"},
      {403, "{}", 3, "", "unauthorized: the engine refused this bearer for place\n"},
      {404, "{}", 4, "", "not found: place API not enabled\n"},
      {404, R"({"error":"no such swarm"})", 4, "", "not found: no such swarm\n"},
      {201, "", 1, "", "error (201)\n"},
  };
  for (const auto& c : cases) {
    engine.on("POST", "/api/v1/place", c.status, c.body);
    auto r = run(agent);
    EXPECT_EQ(r.code, c.code) << c.status;
    EXPECT_EQ(r.out, c.out) << c.status;
    EXPECT_EQ(r.err, c.err) << c.status;
  }
  auto sent = engine.seen("POST", "/api/v1/place").back();
  EXPECT_EQ(sent.body, R"({"name":"Bob","near_self":true,"node_kind":"agent","prompt":"p","runtime":"tui"})");
  EXPECT_EQ(sent.headers["x-vumo-agent"], "Boss");
  EXPECT_EQ(sent.headers["content-type"], "application/json");

  const size_t before = engine.seen().size();
  auto usage = run({"place", "agent", "Bob", "4"}, "jaxo");
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err,
            "gx and gy must both be given, or neither\n"
            "Usage: jaxo place agent <name> [<gx> <gy>] --runtime tui|cloud --prompt \"…\" [--budget N] [--projects "
            "d1,d2] [--near self]\n       jaxo place context <name> <gx> <gy>\n       jaxo place table <name> <gx> "
            "<gy>\n       jaxo place script <name> <gx> <gy>\n");
  auto required = run({"place", "agent", "--name", "Bob", "--kind", "tui"});
  EXPECT_EQ(required.err,
            "`--name` is deprecated; use `place agent <name>`\n`--kind tui|cloud` is deprecated; use `--runtime "
            "tui|cloud`\nplace agent: --prompt is required\n");
  EXPECT_EQ(engine.seen().size(), before);
}

TEST_F(PlaceVerbsTest, TemplateKindsAndPipesGoOverTheSocket) {
  StubSocket desktop(sock(), {"  OK placed 01LOOP\n", "ERR no room\n", "", "OK\n", "OK\n", "ERR off grid\n"});
  auto placed = run({"place", "loop", "8", "2", "9"});
  EXPECT_EQ(placed.code, 0);
  EXPECT_EQ(placed.out, "[cli] OK placed 01LOOP\n");
  auto refused = run({"place", "loader", "1", "-2"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "place loader FAILED: ERR no room\n");
  auto silent = run({"place", "tool", "0", "0"});
  EXPECT_EQ(silent.code, 1);
  EXPECT_EQ(silent.err,
            "place tool FAILED: the local relay closed the connection without a reply — is the JAXO app running? "
            "(catalog-template placement is local-only in v1)\n");
  EXPECT_EQ(run({"pipe", "3", "-2", "--dir", "up", "--dir", "UP"}).code, 0);
  EXPECT_EQ(run({"pipe", "99999999999", "0", "x", "--dir", "Diagonal"}).code, 0);
  auto off = run({"pipe", "1", "1"});
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.err, "VUMO engine: ERR off grid\n\n");
  EXPECT_EQ(desktop.request(0),
            (json{{"type", "place_from_template"}, {"template_id", "builtin-loop"}, {"gx", 8}, {"gy", 2}}));
  EXPECT_EQ(desktop.request(1),
            (json{{"type", "place_from_template"}, {"template_id", "builtin-jaxo"}, {"gx", 1}, {"gy", -2}}));
  EXPECT_EQ(desktop.request(3), (json{{"type", "place_pipe"}, {"gx", 3}, {"gy", -2}, {"dir", "up"}}));
  EXPECT_EQ(desktop.request(4), (json{{"type", "place_pipe"}, {"gx", 99999999999}, {"gy", 0}, {"dir", "diagonal"}}));
  EXPECT_EQ(desktop.request(5), (json{{"type", "place_pipe"}, {"gx", 1}, {"gy", 1}, {"dir", "right"}}));
  EXPECT_EQ(desktop.requests().size(), 6u);

  struct Case {
    Words words;
    std::string err;
  } usage[] = {
      {{"place", "loop", "8"}, "Usage: vumo-cli place loop <gx> <gy>\n"},
      {{"place", "belt", "8", "y"}, "Usage: vumo-cli place belt <gx> <gy>\n"},
      {{"pipe", "3"}, "Usage: vumo-cli pipe <gx> <gy> [--dir right|left|up|down]\n"},
      {{"pipe", "x", "1"}, "Invalid gx: x\n"},
      {{"pipe", "1", "9223372036854775808"}, "Invalid gy: 9223372036854775808\n"},
      {{"pipe", "3", "4", "--dir"},
       "pipe: --dir needs a value\nUsage: vumo-cli pipe <gx> <gy> [--dir right|left|up|down]\n"},
      {{"place", "loop", "8", "2", "--x"}, "unknown or incomplete flag '--x'\nUsage: vumo-cli place loop <gx> <gy>\n"},
  };
  for (const auto& c : usage) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(desktop.requests().size(), 6u);
}

}  // namespace
}  // namespace vumo::cli::testing
