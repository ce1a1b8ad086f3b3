// wire, unwire, grant, revoke: what is sent and how every reply reads.

#include "cli_fixture.hpp"
#include "stub_http.hpp"

namespace vumo::cli::testing {
namespace {

class WireVerbsTest : public CliTest {
 protected:
  WireVerbsTest() { local_engine(engine.port(), "admin-key"); }
  StubHttp engine;
};

TEST_F(WireVerbsTest, WireRequestAndReplies) {
  struct Case {
    std::string verb;
    int status;
    std::string body;
    std::string out, err;
    int code;
  } cases[] = {
      {"wire", 200, R"({"from_id":"01CTX","to_id":"01AGT","context_injection":true})",
       "wired: 01CTX -> 01AGT\ncontext-injection wire created: the agent will receive this context in its prompt "
       "AND be able to read it over the API.\n",
       "", 0},
      {"unwire", 200, R"({"from_id":"01CTX","to_id":"01AGT","context_injection":true})", "unwired: 01CTX -> 01AGT\n",
       "", 0},
      {"wire", 200, "{}", "wired: ? -> ?\n", "", 0},
      {"wire", 403, R"({"error":"x"})", "",
       "unauthorized: an agent may only create a Comms wire FROM its own node; other wires need the admin "
       "VUMO_API_KEY\n",
       3},
      {"wire", 404, R"({"error":"no node 'Docs'"})", "", "not found: no node 'Docs'\n", 4},
      {"wire", 404, R"({"reason":"r","error":"e"})", "", "not found: r\n", 4},
      {"unwire", 404, "", "", "not found: ?\n", 4},
      {"wire", 422, R"({"error":"e"})", "", "rejected: rejected\n", 1},
      {"wire", 422, R"({"reason":"use grant"})", "", "rejected: use grant\n", 1},
      {"wire", 401, "", "", "unauthorized\n", 3},
      {"wire", 401, R"({"error":"bad key"})", "", "unauthorized: bad key\n", 3},
      {"wire", 201, "", "", "error (201)\n", 1},
  };
  for (const auto& c : cases) {
    engine.on("POST", "/api/v1/" + c.verb, c.status, c.body);
    auto r = run({c.verb, "Docs", "Alice"});
    EXPECT_EQ(r.code, c.code) << c.verb << c.status << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(r.err, c.err) << c.body;
  }
  auto sent = engine.seen("POST", "/api/v1/wire").back();
  EXPECT_EQ(sent.body, R"({"from":"Docs","to":"Alice"})");
  EXPECT_EQ(sent.headers["authorization"], "Bearer admin-key");
  EXPECT_EQ(sent.headers["content-type"], "application/json");
  EXPECT_EQ(sent.headers.count("x-vumo-agent"), 0u);
}

TEST_F(WireVerbsTest, WireUsage) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"wire", "Docs"}, {"wire", "a", "b", "c"}, {"unwire"}}) {
    auto r = run(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "Usage: vumo-cli " + words[0] +
                         " <from> <to>\n  <from>/<to>: a node id OR exact name. Kind is inferred engine-side.\n");
  }
  EXPECT_TRUE(engine.seen().empty());
}

TEST_F(WireVerbsTest, GrantWordsRequestAndReplies) {
  env.set("VUMO_AGENT_NAME", " Boss ");
  engine.on("POST", "/api/v1/grant", 200, R"({"status":"granted","node":"secretnote","agent":"Scout"})");
  for (std::vector<std::string> words : {std::vector<std::string>{"grant", "secretnote", "to", "Scout"},
                                         {"grant", "secretnote", "Scout"},
                                         {"grant", "to", "secretnote", "Scout"}}) {
    auto r = run(words);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "granted: secretnote -> Scout\n");
    auto sent = engine.seen("POST", "/api/v1/grant").back();
    EXPECT_EQ(sent.body, R"({"agent":"Scout","node":"secretnote"})");
    EXPECT_EQ(sent.headers["x-vumo-agent"], "Boss");
  }
  struct Case {
    std::string verb;
    int status;
    std::string body, out, err;
    int code;
  } cases[] = {
      {"grant", 200, R"({"status":"already_granted","node":"n","agent":"a"})", "already granted: n -> a\n", "", 0},
      {"revoke", 200, R"({"status":"revoked","node":"n"})", "revoked: n -/-> ?\n", "", 0},
      {"grant", 200, R"({"status":"odd","b":1,"a":"x"})", "{\n  \"a\": \"x\",\n  \"b\": 1,\n  \"status\": \"odd\"\n}\n",
       "", 0},
      {"grant", 400, R"({"error":"bad node"})", "", "bad request: bad node\n", 1},
      {"grant", 400, "", "", "bad request: ?\n", 1},
      {"grant", 401, "", "", "unauthorized: the engine refused this bearer for grant\n", 3},
      {"revoke", 401, "", "", "unauthorized: the engine refused this bearer for revoke\n", 3},
      {"grant", 403, "{}", "", "forbidden: you can only grant what you hold\n", 3},
      {"grant", 403, R"({"error":"not yours"})", "", "forbidden: not yours\n", 3},
      {"revoke", 404, R"({"status":"nothing_to_revoke"})", "", "nothing to revoke: no such grant\n", 4},
      {"revoke", 404, R"({"reason":"no agent","status":"nothing_to_revoke"})", "", "not found: no agent\n", 4},
      {"grant", 404, R"({"error":"no node"})", "", "not found: no node\n", 4},
      {"grant", 422, R"({"reason":"use wire"})", "", "rejected: use wire\n", 1},
      {"grant", 500, R"({"error":"boom"})", "", "engine error: boom\n", 1},
  };
  for (const auto& c : cases) {
    engine.on("POST", "/api/v1/" + c.verb, c.status, c.body);
    auto r = run({c.verb, "n", "a"});
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(r.err, c.err) << c.body;
  }
}

TEST_F(WireVerbsTest, UngrantPostsToRevokeAndSaysRevoke) {
  engine.on("POST", "/api/v1/revoke", 200, R"({"status":"revoked","node":"secretnote","agent":"Scout"})");
  auto r = run({"ungrant", "secretnote", "from", "Scout"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "revoked: secretnote -/-> Scout\n");
  EXPECT_EQ(engine.seen("POST", "/api/v1/revoke").size(), 1u);
  auto usage = run({"ungrant", "secretnote"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err,
            "Usage: vumo-cli revoke <node> from <agent>\n  <node>: a doc/table/vault/portal/tool you're wired to (id "
            "or name)\n  <agent>: the target agent (id, name, or slug)\n");
}

TEST_F(WireVerbsTest, TransportFailureHasItsOwnLine) {
  // A login target's admin key is not probed first: the request itself meets the dead port.
  const std::string url = "http://127.0.0.1:" + std::to_string(dead_port());
  write("cli-target.toml", "url = \"" + url + "\"\napi_key = \"admin-key\"\n");
  auto r = run({"wire", "a", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("unreachable: request to " + url + " failed: ")) << r.err;
}

}  // namespace
}  // namespace vumo::cli::testing
