// read, write, ls: name resolution, the requests made and every reply's text.

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "vumo/cli/data_verbs.hpp"

namespace vumo::cli::testing {
namespace {

TEST(NameSlug, LooseFormsShareOneSlug) {
  struct Case {
    std::string text, slug;
  } cases[] = {
      {"Nodes Spec", "nodes-spec"},
      {"nodes-spec", "nodes-spec"},
      {"  (Draft) Plan!!  v2 ", "draft-plan-v2"},
      {"a__b--c", "a-b-c"},
      {"---", ""},
      {"", ""},
      {"Straße ÜBER", "straße-über"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"日本語 メモ", "日本語-メモ"},
      {"Zahl ٣", "zahl-٣"},
      {"bad\xff byte", "bad-byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_slug(c.text), c.slug) << c.text;
}

TEST(FindNodeEntry, NameBeatsSlugBeatsIdAndEarlierEntriesWin) {
  const std::vector<NodeEntry> nodes{
      {"n1", "Plan", "Doc"}, {"n2", "plan", "Doc"},  {"n3", "Plan", "Table"},
      {"n4", "N5", "Doc"},   {"n5", "other", "Doc"}, {"n6", "n1", "Doc"},
  };
  struct Case {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {"Plan", "n1"},  // exact name; the earlier of two
      {"plan", "n2"},  // exact name before the earlier slug match
      {"PLAN", "n1"},  // slug
      {"n5", "n4"},    // the slug of "N5" before the id n5
      {"n1", "n6"},    // a name before an id
      {"n3", "n3"},    // id
      {"nobody", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_node_entry(nodes, c.text);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.id) << c.text;
  }
}

constexpr const char* kNodes =
    R"({"nodes":[{"id":"01TAB","name":"Customers","kind":"Table"},{"id":"01DOC","name":"Nodes Spec","kind":"Context"},)"
    R"({"id":7,"name":"broken"},{"id":"01VLT","name":"creds","kind":"Vault"}]})";

class DataVerbsTest : public CliTest {
 protected:
  DataVerbsTest() {
    local_engine(engine.port(), "admin-key");
    engine.on("GET", "/api/v1/nodes", 200, kNodes);
  }
  StubHttp engine;
};

TEST_F(DataVerbsTest, ReadResolvesNamesAndPrintsWhatTheReplySays) {
  engine.on("GET", "/api/v1/data/01DOC", 200, "spec text\xff");
  engine.on("GET", "/api/v1/data/Customers/alice", 200, R"({"content":{"a":1}})");
  engine.on("GET", "/api/v1/data?prefix=Customers%2F", 200,
            R"([{"key":"Customers/alice","size":12},{"key":"stray","size":1.5},{"key":"Customers/bob"}])");
  engine.on("GET", "/api/v1/data/ghost", 404, R"({"error":"no document with key 'ghost'"})");
  engine.on("GET", "/api/v1/data/secretdoc", 403, R"({"error":"forbidden"})");
  engine.on("GET", "/api/v1/data/broken", 500, R"({"error":"store down"})");
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  } cases[] = {
      {{"read", "nodes-spec"}, 0, "spec text\xff", ""},
      {{"read", "NODES SPEC", "--json"}, 0, "{\"key\":\"01DOC\",\"value\":\"spec text\xef\xbf\xbd\"}\n", ""},
      {{"read", "01DOC"}, 0, "spec text\xff", ""},
      {{"read", "customers"},
       0,
       "Customers/  (3 row(s))\n  alice  (12 bytes)\n  stray  (0 bytes)\n  bob  (0 bytes)\n",
       ""},
      {{"read-context", "customers", "--json"},
       0,
       "{\"container\":\"Customers\",\"rows\":[{\"key\":\"Customers/"
       "alice\",\"size\":12},{\"key\":\"stray\",\"size\":1.5},"
       "{\"key\":\"Customers/bob\"}]}\n",
       ""},
      {{"read", "Customers", "alice"}, 0, R"({"content":{"a":1}})", ""},
      {{"read", "Customers/alice"}, 0, R"({"content":{"a":1}})", ""},
      {{"read", "ghost"}, 4, "", "no node or key 'ghost' — try `jaxo ls` or `jaxo connections`\n"},
      {{"read", "secretdoc"},
       3,
       "",
       "'secretdoc' exists but you have no access wire — wire it or ask an owner (see `jaxo connections`)\n"},
      {{"read", "broken"}, 1, "", "engine error: store down\n"},
      {{"read", "--json"},
       2,
       "",
       "Usage: jaxo read <node | table | table/row> [--json]\n       (a bare table LISTS its rows; a node prints its "
       "value)\n"},
      {{"read", "customers", "--pretty"},
       2,
       "",
       "read: unknown flag '--pretty'\nUsage: jaxo read <node | table | table/row> [--json]\n       (a bare table "
       "LISTS its rows; a node prints its value)\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words[1];
    EXPECT_EQ(r.out, c.out) << c.words[1];
    EXPECT_EQ(r.err, c.err) << c.words[1];
  }
  auto sent = engine.seen("GET", "/api/v1/data/01DOC").back();
  EXPECT_EQ(sent.headers["authorization"], "Bearer admin-key");
  EXPECT_EQ(sent.headers.count("x-vumo-agent"), 0u);
}

TEST_F(DataVerbsTest, ReservedCharactersStayInsideTheirSegment) {
  env.set("VUMO_AGENT_NAME", "Scout");
  engine.on("GET", "/api/v1/data/notes/x%3Fy%23z%20w", 404, "{}");
  auto r = run({"read", "notes/x?y#z w"});
  EXPECT_EQ(r.code, 4);
  ASSERT_EQ(engine.seen("GET", "/api/v1/data/notes/x%3Fy%23z%20w").size(), 1u);
  EXPECT_EQ(engine.seen("GET", "/api/v1/data/notes/x%3Fy%23z%20w")[0].headers["x-vumo-agent"], "Scout");
  EXPECT_TRUE(engine.seen("GET", "/api/v1/data/notes/x").empty());

  engine.on("PUT", "/api/v1/data/notes/x%3Fy", 400, R"({"error":"bad key"})");
  auto w = run({"write", "notes/x?y", "v"});
  EXPECT_EQ(w.code, 1);
  EXPECT_EQ(engine.seen("PUT", "/api/v1/data/notes/x%3Fy").size(), 1u);
  EXPECT_TRUE(engine.seen("PUT", "/api/v1/data/notes/x").empty());

  engine.on("GET", "/api/v1/data?prefix=a%20b%3Fc%2F", 200, R"([{"key":"a b?c/r","size":1}])");
  auto ls = run({"ls", "a b?c"});
  EXPECT_EQ(ls.out, "a b?c/  (1 row(s))\n  r  (1 bytes)\n");
}

TEST_F(DataVerbsTest, WriteSendsTheValueBytesToTheResolvedKey) {
  engine.on("PUT", "/api/v1/data/01DOC", 200, R"({"digest":"abc123","key":"01DOC"})");
  engine.on("PUT", "/api/v1/data/Customers", 200, R"({"nodigest":1})");
  engine.on("PUT", "/api/v1/data/Customers/alice", 200, R"({"digest":"d2"})");
  engine.on("PUT", "/api/v1/data/notes/today", 200, R"({"digest":"d3"})");
  engine.on("PUT", "/api/v1/data/locked", 403, "{}");
  engine.on("PUT", "/api/v1/data/big", 413, R"({"error":"content too large"})");
  const auto file = dir.path() / "value.txt";
  write("value.txt", "from file\n");
  write("other.txt", "other file");
  struct Case {
    std::vector<std::string> words;
    std::string input;
    std::string put_path, body;
    int code;
    std::string out, err;
  } cases[] = {
      {{"write", "Nodes Spec", "hello"}, "", "/api/v1/data/01DOC", "hello", 0, "OK wrote 01DOC (sha256 abc123)\n", ""},
      {{"write", "customers", "--stdin"}, "", "/api/v1/data/Customers", "", 0, "OK wrote Customers (sha256 ?)\n", ""},
      {{"write", "Customers", "alice", "{\"a\":1}"},
       "",
       "/api/v1/data/Customers/alice",
       "{\"a\":1}",
       0,
       "OK wrote Customers/alice (sha256 d2)\n",
       ""},
      {{"write", "nodes-spec", "--file", "nope", "--file", file.string()},
       "",
       "/api/v1/data/01DOC",
       "from file\n",
       0,
       "OK wrote 01DOC (sha256 abc123)\n",
       ""},
      {{"write", "nodes-spec", "--file", (dir.path() / "other.txt").string(), "--stdin"},
       "piped\n",
       "/api/v1/data/01DOC",
       "piped\n",
       0,
       "OK wrote 01DOC (sha256 abc123)\n",
       ""},
      {{"write-context", "notes/today", "remember", "the", "milk"},
       "",
       "/api/v1/data/notes/today",
       "remember the milk",
       0,
       "OK wrote notes/today (sha256 d3)\n",
       ""},
      {{"write", "locked", "v"},
       "",
       "/api/v1/data/locked",
       "v",
       3,
       "",
       "'locked' exists but you have no access wire — wire it or ask an owner (see `jaxo connections`)\n"},
      {{"write", "big", "v"}, "", "/api/v1/data/big", "v", 1, "", "too large: content too large\n"},
  };
  for (const auto& c : cases) {
    input = c.input;
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words[1];
    EXPECT_EQ(r.out, c.out) << c.words[1];
    EXPECT_EQ(r.err, c.err) << c.words[1];
    auto puts = engine.seen("PUT", c.put_path);
    ASSERT_FALSE(puts.empty()) << c.put_path;
    EXPECT_EQ(puts.back().body, c.body);
    EXPECT_EQ(puts.back().headers["content-type"], "text/plain; charset=utf-8");
  }
}

TEST_F(DataVerbsTest, WriteArgumentErrorsSendNothing) {
  const std::string missing = (dir.path() / "missing").string();  // no such folder
  const std::string usage =
      "Usage: jaxo write <node|key> <value>\n       jaxo write <container> <child> <value>\n       (value via a "
      "final arg, --stdin, or --file <path>)\n";
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  } cases[] = {
      {{"write", "notes/a"}, 2, "write: need a target and a value.\n" + usage},
      {{"write", "notes/a", "--json"}, 2, "write: need a target and a value.\n" + usage},
      {{"write", "--stdin"}, 2, "write: need a target.\n" + usage},
      {{"write", "a", "--file"}, 2, "--file needs a path\n" + usage},
      {{"write", "a", "--force", "v"}, 2, "write: unexpected argument '--force' (quote multi-word values)\n" + usage},
      {{"write", "a", "--file", missing + "/v"},
       1,
       "write: failed to read " + missing + "/v: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
  EXPECT_TRUE(engine.seen().empty());
}

TEST_F(DataVerbsTest, NodeListFailuresFallBackToTheTypedKey) {
  engine.on("GET", "/api/v1/nodes", 500, "{}");
  engine.on("GET", "/api/v1/data/Customers/alice", 200, "row");
  engine.on("GET", "/api/v1/data/customers", 200, "doc");
  EXPECT_EQ(run({"read", "Customers/alice"}).out, "row");
  EXPECT_EQ(run({"read", "customers"}).out, "doc");
}

TEST_F(DataVerbsTest, LsListsKeyspacesContainersAndPlainNodesRows) {
  engine.on("GET", "/api/v1/data", 200,
            R"([{"key":"notes/today","size":17,"digest":"ab","updated_at":1700,"updated_by":"op\u001b[2J"}])");
  engine.on("GET", "/api/v1/data?prefix=01DOC%2F", 200, R"([{"key":"01DOC/x","size":1}])");
  engine.on("GET", "/api/v1/data?prefix=Customers%2F", 200, "not json");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"ls"},
       "=== reachable keyspaces (1) ===\n  notes/today  size=17  sha256=ab  updated_at=1700  by=op\\u{1b}[2J\n"},
      {{"ls", "--json"},
       "{\"keyspaces\":[{\"digest\":\"ab\",\"key\":\"notes/today\",\"size\":17,\"updated_at\":1700,\"updated_by\":"
       "\"op\\u001b[2J\"}]}\n"},
      {{"ls", "Nodes Spec"}, "01DOC/  (1 row(s))\n  x  (1 bytes)\n"},
      {{"data", "list", "customers"}, "Customers/  (0 row(s))\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  engine.on("GET", "/api/v1/data", 200, "[]");
  EXPECT_EQ(run({"ls"}).out, "=== reachable keyspaces (0) ===\n  (none)\n");
  engine.on("GET", "/api/v1/data", 403, "{}");
  auto denied = run({"ls"});
  EXPECT_EQ(denied.code, 3);
  EXPECT_EQ(denied.err, "ls: a bare `ls` (all keyspaces) is operator-only — name a container: `jaxo ls <table>`\n");
  engine.on("GET", "/api/v1/data?prefix=Customers%2F", 403, "{}");
  EXPECT_EQ(run({"ls", "customers"}).code, 3);
}

// A name that is no node and holds no rows names nothing; rows written under
// a name make it a keyspace even without a node, and an empty container node
// is still there.
TEST_F(DataVerbsTest, LsOfNothingIsNotFound) {
  engine.on("GET", "/api/v1/data?prefix=nosuch%2F", 200, "[]");
  engine.on("GET", "/api/v1/data?prefix=a%2Fb%2F", 200, "[]");
  engine.on("GET", "/api/v1/data?prefix=loose%2F", 200, R"([{"key":"loose/r1","size":2}])");
  engine.on("GET", "/api/v1/data?prefix=Customers%2F", 200, "[]");
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  } cases[] = {
      {{"ls", "nosuch"}, 4, "", "no node or key 'nosuch' — try `jaxo ls` or `jaxo connections`\n"},
      {{"ls", "--json", "nosuch"}, 4, "", "no node or key 'nosuch' — try `jaxo ls` or `jaxo connections`\n"},
      {{"ls", "a", "b"}, 4, "", "no node or key 'a/b' — try `jaxo ls` or `jaxo connections`\n"},
      {{"ls", "loose"}, 0, "loose/  (1 row(s))\n  r1  (2 bytes)\n", ""},
      {{"ls", "customers"}, 0, "Customers/  (0 row(s))\n", ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
  // Without the board's node list nothing can be ruled out.
  engine.on("GET", "/api/v1/nodes", 500, "{}");
  auto unknown = run({"ls", "nosuch"});
  EXPECT_EQ(unknown.code, 0);
  EXPECT_EQ(unknown.out, "nosuch/  (0 row(s))\n");
}

}  // namespace
}  // namespace vumo::cli::testing
