// vumo-cli's board, message and script verbs against a python3 stand-in
// engine and a stand-in engine.sock, both of which write down every raw
// request: the paths as sent (percent-encoded), the bodies and the headers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// argv: socket path, replies file, log file; prints "listening on
// 127.0.0.1:<port>" once bound to a port of its own choosing. Replies map
// "METHOD path" (raw) or "sock:<type>" to a list of [status, body] (socket:
// [body]); the last one repeats. Every request is one JSON line of the log.
constexpr const char* kStub = R"PY(
import http.server, json, os, socket, sys, threading
sock_path, replies_path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
lock = threading.Lock()
used = {}
def next_reply(key, default):
    with lock:
        replies = json.load(open(replies_path)).get(key)
        if not replies:
            return default
        n = used.get(key, 0)
        used[key] = n + 1
        return replies[min(n, len(replies) - 1)]
def record(entry):
    with lock:
        with open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode("utf-8", "replace") if n else ""
        record({"via": "http", "method": self.command, "path": self.path, "body": body,
                "headers": {k.lower(): v for k, v in self.headers.items()}})
        status, text = next_reply(self.command + " " + self.path, [404, "{\"error\":\"no route\"}"])
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST = do_PUT = handle_any
def serve_socket():
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(sock_path)
    srv.listen(8)
    while True:
        conn, _ = srv.accept()
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        text = data.decode("utf-8", "replace")
        record({"via": "socket", "raw": text})
        try:
            kind = json.loads(text).get("type", "")
        except Exception:
            kind = ""
        conn.sendall(next_reply("sock:" + kind, ["OK\n"])[0].encode())
        conn.close()
threading.Thread(target=serve_socket, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
)PY";

class CliAgainstStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    sock = scratch.path() / "engine.sock";
    std::ofstream(scratch.path() / "stub.py") << kStub;
    set_replies(json::object());
    stub = std::make_unique<Child>(
        "/usr/bin/python3",
        std::vector<std::string>{(scratch.path() / "stub.py").string(), sock.string(),
                                 (scratch.path() / "replies.json").string(), (scratch.path() / "log.jsonl").string()},
        std::map<std::string, std::string>{}, scratch.path());
    port = reported_port(*stub, "listening on ", 20s);
    ASSERT_NE(port, 0) << stub->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    bool up = false;
    for (int i = 0; i < 200 && !(up = http_request("GET", base + "/up").status != 0 && std::filesystem::exists(sock));
         ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(up) << stub->stderr_text();
    std::filesystem::remove(scratch.path() / "log.jsonl");
    std::ofstream(data.path() / "config.toml")
        << "webhook_bind = \"127.0.0.1:" << port << "\"\napi_key = \"stub-admin-key\"\n";
    for (const char* v :
         {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY", "AGENT_ID",
          "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND"}) {
      env[v] = "";
    }
    env["JAXO_DATA_DIR"] = data.path().string();
    env["VUMO_SOCKET"] = sock.string();
  }

  void set_replies(const json& replies) { std::ofstream(scratch.path() / "replies.json") << replies.dump(); }
  RunResult cli(const std::vector<std::string>& args) { return run_program(program_path("vumo-cli"), args, env, 60s); }
  // Everything recorded since the last call but the reachability probes
  // that a VUMO_ENGINE_URL target gets first.
  std::vector<json> taken() {
    std::vector<json> out;
    for (const auto& line : file_lines(scratch.path() / "log.jsonl")) {
      json entry = json::parse(line);
      // The reachability probe and the local engine's health check are not
      // a verb's requests.
      const std::string path = entry.value("path", "");
      if (path != "/api/v1/agents" && path != "/healthz") out.push_back(std::move(entry));
    }
    std::filesystem::remove(scratch.path() / "log.jsonl");
    return out;
  }

  TempDir data, scratch;
  int port = 0;
  std::filesystem::path sock;
  std::string base;
  std::map<std::string, std::string> env;
  std::unique_ptr<Child> stub;
};

TEST_F(CliAgainstStubs, NodeControlAndPlacement) {
  set_replies(
      {{"POST /api/v1/agent/Research%20Bot/start", {{200, R"({"status":"starting","id":"01AG","host":"mac-1"})"}}},
       {"POST /api/v1/agent/a%2Fb/stop", {{409, R"({"reason":"no client connected"})"}}},
       {"POST /api/v1/place", {{200, R"({"id":"01B","ok":true})"}, {422, R"({"reason":"over budget"})"}}},
       {"POST /api/v1/loop/01LOOP/fire", {{200, "{}"}}},
       {"sock:place_from_template", {{"OK placed 01L\n"}}},
       {"sock:place_pipe", {{"ERR occupied\n"}}}});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"start", "Research", "Bot"}, 0, "starting: 01AG (host mac-1)\n", ""},
      {{"stop", "a/b"}, 1, "", "stop failed (409): no client connected\n"},
      {{"place", "agent", "Bob", "--runtime", "tui", "--prompt", "p"},
       0,
       "{\n  \"id\": \"01B\",\n  \"ok\": true\n}\n",
       ""},
      {{"place", "context", "Notes", "6", "2"}, 1, "", "rejected (422): over budget\n"},
      {{"loop", "fire", "01LOOP", "a", "b"}, 0, "[cli] loop 01LOOP fired\n", ""},
      {{"place", "loop", "8", "2", "9"}, 0, "[cli] OK placed 01L\n", ""},
      {{"pipe", "3", "-2", "--dir", "UP"}, 1, "", "VUMO engine: ERR occupied\n\n"},
      {{"update", "Researcher", "stray", "--name", "Analyst"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  auto seen = taken();
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0]["path"], "/api/v1/agent/Research%20Bot/start");
  EXPECT_EQ(seen[0]["body"], "");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer stub-admin-key");
  EXPECT_EQ(seen[1]["path"], "/api/v1/agent/a%2Fb/stop");
  EXPECT_EQ(seen[2]["body"], R"({"name":"Bob","near_self":true,"node_kind":"agent","prompt":"p","runtime":"tui"})");
  EXPECT_EQ(seen[3]["body"], R"({"gx":6,"gy":2,"name":"Notes","node_kind":"context"})");
  EXPECT_EQ(seen[4]["body"], R"({"payload":"a b"})");
  EXPECT_EQ(seen[5]["raw"], "{\"gx\":8,\"gy\":2,\"template_id\":\"builtin-loop\",\"type\":\"place_from_template\"}\n");
  EXPECT_EQ(seen[6]["raw"], "{\"dir\":\"up\",\"gx\":3,\"gy\":-2,\"type\":\"place_pipe\"}\n");
  EXPECT_EQ(seen[7]["raw"], "{\"id\":\"Researcher\",\"name_new\":\"Analyst\",\"type\":\"update_agent\"}\n");
}

TEST_F(CliAgainstStubs, LocalListFallsBackToTheSnapshot) {
  set_replies({{"sock:list", {{"OK\n  [01A] Bob  (live)\n"}}}});
  auto live = cli({"list"});
  EXPECT_EQ(live.status, 0);
  EXPECT_EQ(live.out, "=== AGENTS ===\n  [01A] Bob  (live)\n");
  stub.reset();  // no desktop client now
  std::ofstream(data.path() / "snapshot.toml") << "[[agents]]\nid = \"01A\"\nname = \"Bob\"\ngx = 4\ngy = 2\n";
  auto offline = cli({"list"});
  EXPECT_EQ(offline.status, 0) << offline.err;
  EXPECT_EQ(offline.out,
            "=== AGENTS ===\n  [01A] Bob  pos=(4,2)  session=false  template=custom\n\n=== PIPES ===\n  (none)\n");
  EXPECT_EQ(offline.err, "");
}

TEST_F(CliAgainstStubs, MessagesOverHttpAndTheSocket) {
  env["VUMO_ENGINE_URL"] = base;
  env["VUMO_API_KEY"] = "stub-admin-key";
  set_replies(
      {{"POST /api/v1/prompt",
        {{202, R"({"prompt_id":"p1"})"}, {422, R"({"reason":"no Comms wire"})"}, {202, R"({"prompt_id":"p1"})"}}},
       {"GET /api/v1/prompt/p1/state",
        {{200, R"({"state":"recipient_thinking","last_progress_ms":0})"},
         {200, R"({"state":"recipient_thinking"})"},
         {200, R"({"state":"delivered"})"},
         {200, R"({"state":"failed"})"}}}});
  auto queued = cli({"msg", "Bob", "hello"});
  EXPECT_EQ(queued.status, 0);
  EXPECT_EQ(queued.out, "queued p1 (durable)\n");
  auto rejected = cli({"msg", "Bob", "hello"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err, "→ sending 5 bytes api → Bob\nrejected: no Comms wire\n");
  auto waited = cli({"msg", "--wait", "Bob", "hello"});
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_TRUE(waited.out.starts_with("recipient thinking (last progress ")) << waited.out;
  EXPECT_TRUE(waited.out.ends_with("ms ago)\ndelivered p1\n")) << waited.out;
  auto failed = cli({"msg", "--wait=3", "Bob", "hello"});
  EXPECT_EQ(failed.status, 4);
  EXPECT_TRUE(failed.err.ends_with("delivery failed p1: delivery_failed\n")) << failed.err;
  set_replies({{"POST /api/v1/prompt", {{202, R"({"prompt_id":"p2"})"}}},
               {"GET /api/v1/prompt/p2/state", {{200, R"({"state":"queued"})"}}}});
  auto pending = cli({"msg", "--wait=0", "Bob", "hello"});
  EXPECT_EQ(pending.status, 3);
  EXPECT_EQ(pending.out, "queued, not yet delivered p2\n");
  auto deprecated = cli({"prompt", "Alice", "Bob", "hi"});
  EXPECT_TRUE(deprecated.err.starts_with("warning: `vumo-cli prompt` is deprecated")) << deprecated.err;
  auto seen = taken();
  EXPECT_EQ(seen[0]["body"], R"({"content":"hello","from":"api","to":"Bob"})");
  EXPECT_EQ(seen[0]["headers"]["x-vumo-body-source"], "words");

  env["VUMO_ENGINE_URL"] = "";
  env["VUMO_API_KEY"] = "";
  set_replies(json::object());
  auto local = cli({"msg", "--as", "reviewer", "Bob", "hi"});
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(taken().at(0)["raw"], "{\"content\":\"hi\",\"from\":\"reviewer\",\"to\":\"Bob\",\"type\":\"send\"}\n");
}

TEST_F(CliAgainstStubs, DataAndSecretPathsKeepReservedCharactersInTheirSegment) {
  set_replies({{"GET /api/v1/nodes", {{200, R"({"nodes":[]})"}}},
               {"PUT /api/v1/data/notes/x%3Fy", {{200, R"({"digest":"d"})"}}},
               {"PUT /api/v1/secret/creds/gh%2Ftoken", {{200, "{}"}}}});
  auto wrote = cli({"write", "notes/x?y", "v"});
  EXPECT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_EQ(wrote.out, "OK wrote notes/x?y (sha256 d)\n");
  auto set = cli({"secret", "set", "creds/gh/token", "v"});
  EXPECT_EQ(set.status, 0) << set.err;
  auto seen = taken();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["path"], "/api/v1/data/notes/x%3Fy");
  EXPECT_EQ(seen[2]["path"], "/api/v1/secret/creds/gh%2Ftoken");
}

TEST_F(CliAgainstStubs, ScriptsOverHttpAndTheSocket) {
  env["VUMO_ENGINE_URL"] = base;
  env["VUMO_API_KEY"] = "stub-admin-key";
  set_replies({{"POST /api/v1/script/a%2Fb/run", {{200, R"({"seq":3})"}}},
               {"GET /api/v1/script/a%2Fb/result",
                {{200, R"({"seq":3,"ok":true,"output":"old"})"}, {200, R"({"seq":4,"ok":false,"output":"boom"})"}}}});
  auto ran = cli({"run-script", "a/b", "x", "y"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "[cli] run-script a/b (input 3B)\n[cli] result ok=false boom\n");
  auto seen = taken();
  EXPECT_EQ(seen.at(0)["path"], "/api/v1/script/a%2Fb/run");
  EXPECT_EQ(seen.at(0)["body"], R"({"input":"x y"})");

  // A real module, compiled here.
  std::ofstream(scratch.path() / "m.wat") << "(module (func (export \"run\")))";
  auto compiled = run_program(
      "/usr/bin/wat2wasm", {(scratch.path() / "m.wat").string(), "-o", (scratch.path() / "m.wasm").string()}, {}, 30s);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  const std::string module = read_file(scratch.path() / "m.wasm");
  set_replies(
      {{"POST /api/v1/script/01S/module",
        {{200, R"({"wasm_sha256":"ab","durability_error":{"message":"store down","code":"persist_failed"}})"}}}});
  auto attached = cli({"set-module", "01S", (scratch.path() / "m.wasm").string()});
  EXPECT_EQ(attached.status, 0) << attached.err;
  EXPECT_TRUE(attached.out.ends_with("[cli] attached ab\n")) << attached.out;
  EXPECT_EQ(attached.err,
            "WARNING: attach is NOT durable — it will be LOST at the next engine restart.\n  store down\n  "
            "[persist_failed] full detail is in the ENGINE host's log.\n");
  EXPECT_EQ(json::parse(taken().at(0)["body"].get<std::string>())["wasm_b64"],
            base::base64_encode(base::as_bytes(module)));

  env["VUMO_ENGINE_URL"] = "";
  env["VUMO_API_KEY"] = "";
  set_replies({{"sock:run_script", {{"OK\n"}}},
               {"sock:result", {{"OK 0\n"}, {"OK 1 true all good\n"}}},
               {"sock:set_script_module", {{"ERR no such node\n"}}}});
  auto local = cli({"run-script", "01S", "in"});
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(local.out, "[cli] run-script 01S (input 2B)\n[cli] result ok=true all good\n");
  auto refused = cli({"set-module", "01S", (scratch.path() / "m.wasm").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "set-module FAILED: ERR no such node\n");
}

}  // namespace
}  // namespace vumo::e2e
