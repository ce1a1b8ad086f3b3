// secret set, get, list: requests, replies, and a value that never shows.

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

class SecretVerbsTest : public CliTest {
 protected:
  SecretVerbsTest() { local_engine(engine.port(), "admin-key"); }
  StubHttp engine;
};

constexpr const char* kSetUsage =
    "Usage: vumo-cli secret set <vault>/<name> <value>\n       ... --stdin\n       ... --file <path>\n";

TEST_F(SecretVerbsTest, SetSendsTheValueFromExactlyOneSource) {
  engine.on("PUT", "/api/v1/secret/creds/token", 200, "{}");
  engine.on("PUT", "/api/v1/secret/my%20vault/gh%2Ftoken", 200, "{}");
  write("value.bin", std::string("f\0le\n", 5));
  struct Case {
    std::vector<std::string> words;
    std::string input, path, body;
    std::string out;
  } cases[] = {
      {{"secret", "set", "creds/token", "pl4nk9"},
       "",
       "/api/v1/secret/creds/token",
       "pl4nk9",
       "OK set secret creds/token\n"},
      {{"secret", "set", "creds/token", "--stdin"},
       "from\nstdin",
       "/api/v1/secret/creds/token",
       "from\nstdin",
       "OK set secret creds/token\n"},
      {{"secret", "set", "creds/token", "--file", "x", "--file", (dir.path() / "value.bin").string()},
       "",
       "/api/v1/secret/creds/token",
       std::string("f\0le\n", 5),
       "OK set secret creds/token\n"},
      {{"secret", "set", "creds/token", ""}, "", "/api/v1/secret/creds/token", "", "OK set secret creds/token\n"},
      {{"secret", "set", "creds/token", "-x"}, "", "/api/v1/secret/creds/token", "-x", "OK set secret creds/token\n"},
      {{"secret", "set", "my vault/gh/token", "v"},
       "",
       "/api/v1/secret/my%20vault/gh%2Ftoken",
       "v",
       "OK set secret my vault/gh/token\n"},
  };
  for (const auto& c : cases) {
    input = c.input;
    auto r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto puts = engine.seen("PUT", c.path);
    ASSERT_FALSE(puts.empty()) << c.path;
    EXPECT_EQ(puts.back().body, c.body);
    EXPECT_EQ(puts.back().headers["content-type"], "application/octet-stream");
    EXPECT_EQ(puts.back().headers["authorization"], "Bearer admin-key");
  }
}

TEST_F(SecretVerbsTest, UsageAndKeyErrorsNeverShowTheValue) {
  const std::string missing = (dir.path() / "missing").string();  // no such folder
  const std::string key_error = "Error: secret key must be '<vault>/<name>' (e.g. creds/api_token)\n";
  const std::string general =
      "Usage: vumo-cli secret set <vault>/<name> [value|--stdin|--file <path>]\n       vumo-cli secret get "
      "<vault>/<name> [--reveal]\n       vumo-cli secret list <vault>\n";
  const std::string one_source =
      std::string("Exactly one content source required: a value argument, --stdin, or --file <path>.\n") + kSetUsage;
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int code = 2;
  } cases[] = {
      {{"secret"}, general},
      {{"secret", "rotate", "a/b"}, general},
      {{"secret", "set"}, kSetUsage},
      {{"secret", "get"}, "Usage: vumo-cli secret get <vault>/<name> [--reveal]\n"},
      {{"secret", "list"}, "Usage: vumo-cli secret list <vault>\n"},
      {{"secret", "list", "a", "b"}, "Usage: vumo-cli secret list <vault>\n"},
      {{"secret", "list", "--all"}, "Usage: vumo-cli secret list <vault>\n"},
      {{"secret", "set", "token", "pl4nk9"}, key_error},
      {{"secret", "set", "/token", "pl4nk9"}, key_error},
      {{"secret", "set", "creds/", "pl4nk9"}, key_error},
      {{"secret", "get", "--reveal", "token"}, key_error},
      {{"secret", "get", "creds/token", "--all"},
       "secret get: unknown flag '--all'\nUsage: vumo-cli secret get <vault>/<name> [--reveal]\n"},
      {{"secret", "set", "creds/token"}, one_source},
      {{"secret", "set", "creds/token", "pl4nk9", "--stdin"}, one_source},
      {{"secret", "set", "creds/token", "--file"}, std::string("--file needs a path\n") + kSetUsage},
      {{"secret", "set", "creds/token", "pl4nk9", "tail9"},
       std::string("Unexpected argument at position 4 (quote multi-word values)\n") + kSetUsage},
      {{"secret", "set", "creds/token", "--pl4nk9"},
       std::string("Unexpected argument at position 3 (quote multi-word values)\n") + kSetUsage},
      {{"secret", "set", "creds/token", "--file", missing + "/pl4nk9"},
       "Failed to read " + missing + "/pl4nk9: No such file or directory\n",
       1},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
  EXPECT_TRUE(engine.seen().empty());
}

TEST_F(SecretVerbsTest, GetPrintsTheReplyBytesAndListShowsNamesOnly) {
  engine.on("GET", "/api/v1/secret/creds/token?reveal=true", 200, "pl4nk9");
  engine.on("GET", "/api/v1/secret/creds/token", 403, R"({"error":"reveal needs a wired agent or --reveal"})");
  engine.on("GET", "/api/v1/secret/creds/missing?reveal=true", 404, "{}");
  engine.on("GET", "/api/v1/secret/creds", 200,
            R"({"secrets":[{"name":"token","updated_at":1700,"updated_by":"op"},{"name":"gh/x","updated_at":"x"}]})");
  engine.on("GET", "/api/v1/secret/empty", 200, R"({"secrets":[]})");
  engine.on("GET", "/api/v1/secret/gone", 404, R"({"error":"no vault"})");
  engine.on("GET", "/api/v1/secret/--odd/name?reveal=true", 200, "odd");
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  } cases[] = {
      {{"secret", "get", "creds/token", "--reveal"}, 0, "pl4nk9", ""},
      // Flags stand anywhere; a key that looks like one goes after "--".
      {{"secret", "get", "--reveal", "creds/token"}, 0, "pl4nk9", ""},
      {{"secret", "get", "--reveal", "--", "--odd/name"}, 0, "odd", ""},
      {{"secret", "get", "creds/token"}, 3, "", "forbidden: reveal needs a wired agent or --reveal\n"},
      {{"secret", "get", "creds/missing", "--reveal"}, 4, "", "not found: creds/missing\n"},
      {{"secret", "list", "creds"},
       0,
       "=== VAULT creds ===\n  token  updated_at=1700  by=op\n  gh/x  updated_at=0  by=?\n",
       ""},
      {{"secret", "list", "empty"}, 0, "=== VAULT empty ===\n  (none)\n", ""},
      {{"secret", "list", "gone"}, 4, "", "not found: no vault\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
}

}  // namespace
}  // namespace vumo::cli::testing
