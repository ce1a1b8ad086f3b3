// run, run-script and set-module over the engine's script routes and over
// engine.sock.

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "stub_socket.hpp"
#include "vumo/base/encoding.hpp"

namespace vumo::cli::testing {
namespace {

using nlohmann::json;

class ScriptHttpTest : public CliTest {
 protected:
  ScriptHttpTest() {
    env.set("VUMO_ENGINE_URL", engine.url());
    env.set("VUMO_API_KEY", "admin-key");
  }
  StubHttp engine;
};

TEST_F(ScriptHttpTest, RunScriptWaitsForAResultNewerThanTheRunsOwn) {
  env.set("VUMO_AGENT_NAME", "Boss");
  struct Case {
    std::string name;
    std::string run_reply;
    std::vector<std::pair<int, std::string>> results;
    int code;
    std::string out_tail, err;
    int pauses;
  } cases[] = {
      {"newer seq ok",
       R"({"seq":4})",
       {{200, R"({"seq":4,"ok":false,"output":"old"})"},
        {500, "{}"},
        {200, "not json"},
        {200, R"({"seq":5,"ok":true,"output":"all good"})"}},
       0,
       "[cli] result ok=true all good\n",
       "",
       4},
      {"ok false", "{}", {{200, R"({"seq":1,"ok":"true","output":7})"}}, 1, "[cli] result ok=false \n", "", 1},
      {"seq zero never taken",
       "not json",
       {{200, R"({"seq":0,"ok":true})"},
        {200, R"({"seq":-3,"ok":true})"},
        {200, R"({"seq":2,"ok":true,"output":"x\u001by"})"}},
       0,
       "[cli] result ok=true x\\u{1b}y\n",
       "",
       3},
      {"no newer result",
       R"({"seq":9})",
       {{200, R"({"seq":9,"ok":true})"}},
       1,
       "",
       "run-script: timed out waiting for a result on a/b\n",
       80},
  };
  for (const auto& c : cases) {
    engine.on("POST", "/api/v1/script/a%2Fb/run", 200, c.run_reply);
    engine.on_each("GET", "/api/v1/script/a%2Fb/result", c.results);
    auto r = run({"run-script", "a/b", "x", "y"});
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.out, "[cli] run-script a/b (input 3B)\n" + c.out_tail) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.pauses, c.pauses) << c.name;
  }
  auto sent = engine.seen("POST", "/api/v1/script/a%2Fb/run").back();
  EXPECT_EQ(sent.body, R"({"input":"x y"})");
  EXPECT_EQ(sent.headers["x-vumo-agent"], "Boss");
  EXPECT_EQ(sent.headers["content-type"], "application/json");
  EXPECT_EQ(engine.seen("GET", "/api/v1/script/a%2Fb/result").back().headers["x-vumo-agent"], "Boss");

  engine.on("POST", "/api/v1/script/s1/run", 404, R"({"error":"no script node"})");
  auto missing = run({"run-script", "s1"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "[cli] run-script s1 (input 0B)\n");
  EXPECT_EQ(missing.err, "not found: no script node\n");
}

TEST_F(ScriptHttpTest, SetModuleUploadsTheFilesBase64) {
  const std::string missing = (dir.path() / "missing").string();  // no such folder
  const std::string module("\0asm\x01\0\0\0", 8);
  write("m.wasm", module);
  const std::string path = (dir.path() / "m.wasm").string();
  engine.on("POST", "/api/v1/script/01S/module", 200, R"({"wasm_sha256":"ab12"})");
  auto ok = run({"set-module", "01S", path});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "[cli] set-module 01S <- " + path + " (8 bytes)\n[cli] attached ab12\n");
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(engine.seen("POST", "/api/v1/script/01S/module").back().body,
            "{\"wasm_b64\":\"" + base::base64_encode(base::as_bytes(module)) + "\"}");

  struct Case {
    std::string reply, err;
  } cases[] = {
      {R"({"wasm_sha256":"ab12","durability_error":{"message":"store down","code":"persist_failed"}})",
       "WARNING: attach is NOT durable — it will be LOST at the next engine restart.\n  store down\n  "
       "[persist_failed] full detail is in the ENGINE host's log.\n"},
      {R"({"durability_error":null})",
       "WARNING: attach is NOT durable — it will be LOST at the next engine restart.\n  the engine could not "
       "persist the module\n  [unknown] full detail is in the ENGINE host's log.\n"},
  };
  for (const auto& c : cases) {
    engine.on("POST", "/api/v1/script/01S/module", 200, c.reply);
    auto r = run({"set-module", "01S", path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.err);
  }
  auto unreadable = run({"set-module", "01S", missing + "/m.wasm"});
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err, "read " + missing + "/m.wasm: No such file or directory\n");
  auto usage = run({"set-module", "01S"});
  EXPECT_EQ(usage.err, "Usage: vumo-cli set-module <node-id> <path-to.wasm>\n");
}

TEST_F(CliTest, ScriptVerbsOverTheSocket) {
  StubSocket desktop(socket_path(), {"OK\n", "OK 0\n", "OK 0\n", "OK 1 true all good\n", "OK\n", "OK 1\n",
                                     "ERR no such node\n", "OK queued\n", "OK\n", "OK\n", "weird\n"});
  auto ok = run({"run-script", "01S", "a", "b", "c"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "[cli] run-script 01S (input 5B)\n[cli] result ok=true all good\n");
  EXPECT_EQ(ok.pauses, 3);
  auto bare = run({"run-script", "01S"});
  EXPECT_EQ(bare.code, 1);
  EXPECT_EQ(bare.out, "[cli] run-script 01S (input 0B)\n[cli] result ok=false \n");
  EXPECT_EQ(desktop.request(0), (json{{"type", "run_script"}, {"id", "01S"}, {"input", "a b c"}}));
  EXPECT_EQ(desktop.request(1), (json{{"type", "result"}, {"id", "01S"}}));

  write("m.wasm", "wasm");
  auto refused = run({"set-module", "01S", (dir.path() / "m.wasm").string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "set-module FAILED: ERR no such node\n");
  EXPECT_EQ(desktop.request(6), (json{{"type", "set_script_module"}, {"id", "01S"}, {"wasm_b64", "d2FzbQ=="}}));
  auto queued = run({"set-module", "01S", (dir.path() / "m.wasm").string()});
  EXPECT_EQ(queued.code, 0);
  EXPECT_TRUE(queued.out.ends_with("[cli] OK queued\n")) << queued.out;
  EXPECT_TRUE(queued.err.starts_with("NOTE: the local socket applies the module ASYNCHRONOUSLY")) << queued.err;

  EXPECT_EQ(run({"run", "summarize", "x"}).err,
            "vumo-cli run must be invoked by an agent (VUMO_AGENT_NAME is unset)\n");
  env.set("JAXO_AGENT_NAME", "Scout");
  EXPECT_EQ(run({"run", "summarize", "the", "numbers"}).code, 0);
  EXPECT_EQ(desktop.request(8),
            (json{{"type", "run"}, {"from", "Scout"}, {"script", "summarize"}, {"input", "the numbers"}}));
  EXPECT_EQ(run({"run"}).err, "Usage: vumo-cli run <script> [input...]\n");
  // A poll reply without "OK " counts as a finished run that failed.
  auto odd = run({"run-script", "01S"});
  EXPECT_EQ(odd.code, 1);
  EXPECT_EQ(odd.out, "[cli] run-script 01S (input 0B)\n[cli] result ok=false \n");
  auto undispatched = run({"run-script", "01S"});
  EXPECT_EQ(undispatched.code, 1);
  EXPECT_EQ(undispatched.err, "run-script dispatch failed: weird\n");
}

}  // namespace
}  // namespace vumo::cli::testing
