// vumo-cli's control-plane verbs, e-mail and tool registry against a python3
// stand-in that plays both the hosted control plane and an engine (writing
// down every raw request), and login/logout against the real engine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// argv: replies file, log file; prints "listening <port>" once bound (to a
// port of its own choosing, so no other server can hold it). Replies map "METHOD path" (raw) to a
// list of [status, body]; the last one repeats. Every request is one JSON
// line of the log.
constexpr const char* kStub = R"PY(
import http.server, json, sys, threading
replies_path, log_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()
used = {}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode("utf-8", "replace") if n else ""
        key = self.command + " " + self.path
        with lock:
            with open(log_path, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path, "body": body,
                                    "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
            replies = json.load(open(replies_path)).get(key) or [[404, "{\"error\":\"no route\"}"]]
            k = used.get(key, 0)
            used[key] = k + 1
            status, text = replies[min(k, len(replies) - 1)]
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST = do_PUT = do_DELETE = handle_any
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print("listening", server.server_address[1], flush=True)
server.serve_forever()
)PY";

std::map<std::string, std::string> cli_env(const std::filesystem::path& data) {
  std::map<std::string, std::string> env;
  for (const char* v :
       {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY", "AGENT_ID",
        "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND", "VUMO_SOCKET",
        "VUMO_CONTROL_URL", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    env[v] = "";
  }
  env["JAXO_DATA_DIR"] = data.string();
  return env;
}

int mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The file read by python's own TOML reader, as JSON.
json toml_as_json(const std::filesystem::path& p) {
  auto r = run_program(
      "/usr/bin/python3",
      {"-c", "import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],'rb'))))", p.string()}, {}, 30s);
  return r.status == 0 ? json::parse(r.out) : json();
}

std::string query_value(const std::string& url, const std::string& key) {
  std::smatch m;
  return std::regex_search(url, m, std::regex("[?&]" + key + "=([^&\\s]*)")) ? std::string(m[1]) : std::string();
}

class CliAgainstControlPlane : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(scratch.path() / "stub.py") << kStub;
    set_replies(json::object());
    stub = std::make_unique<Child>(
        "/usr/bin/python3",
        std::vector<std::string>{(scratch.path() / "stub.py").string(), (scratch.path() / "replies.json").string(),
                                 (scratch.path() / "log.jsonl").string()},
        std::map<std::string, std::string>{}, scratch.path());
    ASSERT_TRUE(stub->wait_for_output("\n", 20s)) << stub->stderr_text();
    std::smatch listening;
    const std::string said = stub->stdout_text();
    ASSERT_TRUE(std::regex_search(said, listening, std::regex("listening ([0-9]+)\n"))) << said;
    port = std::stoi(listening[1]);
    base = "http://127.0.0.1:" + std::to_string(port);
    std::filesystem::remove(scratch.path() / "log.jsonl");
    // The stand-in is the local engine too (for email's engine path).
    std::ofstream(data.path() / "config.toml")
        << "webhook_bind = \"127.0.0.1:" << port << "\"\napi_key = \"stub-admin-key\"\n";
    env = cli_env(data.path());
    env["VUMO_CONTROL_URL"] = base;
    // The browser is a script that writes down its arguments, one a line.
    std::filesystem::create_directory(scratch.path() / "bin");
    std::ofstream(scratch.path() / "bin" / "xdg-open")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << (scratch.path() / "opened.txt") << "\n";
    std::filesystem::permissions(scratch.path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    env["PATH"] = (scratch.path() / "bin").string() + ":/usr/bin:/bin";
  }

  void set_replies(const json& replies) { std::ofstream(scratch.path() / "replies.json") << replies.dump(); }
  RunResult cli(const std::vector<std::string>& args) { return run_program(program_path("vumo-cli"), args, env, 60s); }
  // The answer typed at a prompt, through a shell pipe.
  RunResult cli_with_input(const std::string& input, const std::string& args) {
    return run_program("/bin/sh", {"-c", "printf '" + input + "' | \"$0\" " + args, program_path("vumo-cli").string()},
                       env, 60s);
  }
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
  void sign_in() {
    std::ofstream(data.path() / "cli-control.toml")
        << "access_jwt = \"jwt-e2e\"\nrefresh_token = \"\"\norg = \"\"\nemail = \"\"\n";
  }

  // Starts sso login and waits for the address it prints, its line whole.
  std::unique_ptr<Child> start_sign_in(std::string& url) {
    auto child = std::make_unique<Child>(program_path("vumo-cli"), std::vector<std::string>{"sso", "login"}, env,
                                         scratch.path());
    (void)wait_until(
        [&] {
          std::smatch m;
          const std::string out = child->stdout_text();
          if (!std::regex_search(out, m, std::regex("visit:\n  (\\S+)\n"))) return false;
          url = m[1];
          return true;
        },
        20s, 20ms);
    return child;
  }

  TempDir data, scratch;
  int port = 0;
  std::string base;
  std::map<std::string, std::string> env;
  std::unique_ptr<Child> stub;
};

TEST_F(CliAgainstControlPlane, SsoSignInOnlyForOurStateAndStoresTheSessionOwnerOnly) {
  auto unsigned_in = cli({"swarms"});
  EXPECT_EQ(unsigned_in.status, 3);
  EXPECT_EQ(unsigned_in.err, "Not signed in to the control plane. Run `vumo-cli sso login`.\n");
  EXPECT_TRUE(taken().empty());

  set_replies(
      {{"POST /auth/cli/exchange",
        {{200, R"({"access_jwt":"eyJhbGciOi.sekrit-tail","refresh_token":"rt-1","email":"a@b.c","org":"acme"})"}}}});
  // A callback with another state is refused and stores nothing.
  std::string url;
  auto forged = start_sign_in(url);
  ASSERT_FALSE(url.empty()) << forged->stdout_text() << forged->stderr_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(url, m, std::regex("cli_redirect=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Fcb&")));
  std::string callback = "http://127.0.0.1:" + std::string(m[1]) + "/cb";
  auto refused = http_request("GET", callback + "?code=c-1&state=not-ours");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Sign-in failed"), std::string::npos);
  EXPECT_EQ(forged->wait_exit(20s), 1);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "cli-control.toml"));
  EXPECT_TRUE(taken().empty());

  url.clear();
  std::filesystem::remove(scratch.path() / "opened.txt");
  auto signing = start_sign_in(url);
  ASSERT_TRUE(std::regex_search(url, m, std::regex("cli_redirect=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Fcb&")));
  callback = "http://127.0.0.1:" + std::string(m[1]) + "/cb";
  EXPECT_TRUE(url.starts_with(base + "/auth/oidc/google/start?cli_redirect=")) << url;
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
  // The browser was given the address as its one argument.
  (void)wait_until([&] { return read_file(scratch.path() / "opened.txt").ends_with("\n"); }, 5s, 20ms);
  EXPECT_EQ(read_file(scratch.path() / "opened.txt"), url + "\n");

  auto favicon = http_request("GET", "http://127.0.0.1:" + std::string(m[1]) + "/favicon.ico");
  EXPECT_EQ(favicon.status, 404);
  auto page = http_request("GET", callback + "?state=" + query_value(url, "state") + "&code=one-time-7");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Signed in"), std::string::npos);
  ASSERT_EQ(signing->wait_exit(20s), 0) << signing->stderr_text();
  EXPECT_TRUE(signing->stdout_text().ends_with("\nSigned in to " + base + " as a@b.c  (token eyJhbG…)\n"))
      << signing->stdout_text();
  EXPECT_EQ(signing->stderr_text(), "");
  EXPECT_EQ(signing->stdout_text().find("sekrit"), std::string::npos);

  auto exchanges = taken();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0]["path"], "/auth/cli/exchange");
  EXPECT_FALSE(exchanges[0]["headers"].contains("authorization"));
  const json sent = json::parse(exchanges[0]["body"].get<std::string>());
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent["code"], "one-time-7");
  EXPECT_EQ(base::base64url_encode(base::sha256(sent["code_verifier"].get<std::string>())),
            query_value(url, "code_challenge"));

  const auto session = data.path() / "cli-control.toml";
  EXPECT_EQ(mode_of(session), 0600);
  EXPECT_EQ(
      toml_as_json(session),
      json({{"access_jwt", "eyJhbGciOi.sekrit-tail"}, {"refresh_token", "rt-1"}, {"org", "acme"}, {"email", "a@b.c"}}));

  auto out = cli({"sso", "logout"});
  auto again = cli({"sso", "logout"});
  EXPECT_EQ(out.out, "Signed out of the control plane.\n");
  EXPECT_EQ(again.out, "Already signed out of the control plane.\n");
  EXPECT_EQ(again.status, 0);
}

TEST_F(CliAgainstControlPlane, SwarmsFreezeAndDestroy) {
  sign_in();
  set_replies({{"GET /swarms", {{200, R"([{"name":"alpha","org_id":"org-1"}])"}}},
               {"POST /swarms/a%2Fb/freeze", {{202, "{}"}}},
               {"POST /swarms/theirs/freeze", {{403, "{}"}}},
               {"POST /swarms/ghost/freeze", {{404, "{}"}}},
               {"DELETE /swarms/s1", {{202, "{}"}}}});
  const std::string table =
      "=== SWARMS ===\n"
      "  NAME                         STATUS     URL                              ORG\n"
      "  alpha                        -          -                                org-1\n";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"swarms"}, {"view", "swarms"}}) {
    auto r = cli(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table);
  }
  for (const auto& request : taken()) EXPECT_EQ(request["headers"]["authorization"], "Bearer jwt-e2e");

  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  } cases[] = {
      {{"freeze", "a/b"}, 0, "freeze requested for swarm a/b (the box will be stopped).\n", ""},
      {{"freeze", "theirs"}, 3, "", "FORBIDDEN: that swarm belongs to another org.\n"},
      {{"freeze", "ghost"}, 4, "", "No such swarm: ghost\n"},
      {{"destroy", "s1", "--yes"}, 0, "destroy requested for swarm s1 (the box will be terminated).\n", ""},
  };
  for (const auto& c : cases) {
    auto r = cli(c.words);
    EXPECT_EQ(r.status, c.status) << c.words[1];
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  auto sent = taken();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["path"], "/swarms/a%2Fb/freeze");
  EXPECT_EQ(sent[3]["method"], "DELETE");

  auto typed = cli_with_input("yes\\n", "destroy s1");
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(taken().size(), 1u);
  auto shouted = cli_with_input("YES\\n", "destroy s1");
  EXPECT_EQ(shouted.status, 1);
  EXPECT_EQ(shouted.out, "Aborted.\n");
  EXPECT_TRUE(taken().empty());

  auto env_before = env;
  env["VUMO_CONTROL_URL"] = "http://192.0.2.1";
  auto far = cli({"swarms"});
  EXPECT_EQ(far.status, 1);
  EXPECT_EQ(far.err,
            "Error: refusing to send credentials over plain http to http://192.0.2.1 — use https for a control plane "
            "off this machine.\n");
  env = env_before;
}

TEST_F(CliAgainstControlPlane, PublishSendsTheFileAndFollowsTheLaunch) {
  sign_in();
  const std::string text = "[swarm]\nname = \"demo\"\n";
  std::ofstream(scratch.path() / "x.swarm.toml") << text;
  std::ofstream(scratch.path() / "bad.swarm.toml") << "name = = 1\n";
  set_replies({{"POST /provision", {{201, R"({"job_id":"job-1","deduplicated":false})"}}},
               {"GET /provision/job-1",
                {{200, R"({"status":"queued"})"},
                 {200, R"({"status":"booting"})"},
                 {200, R"({"status":"live","box_url":"https://demo.example"})"}}}});
  auto r = cli({"publish", (scratch.path() / "x.swarm.toml").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "launch started (job job-1) — provisioning your box…\n  status: queued\n  status: booting\n"
            "  status: live\nLIVE — your swarm is up at https://demo.example\n");
  auto sent = taken();
  ASSERT_GE(sent.size(), 1u);
  const json body = json::parse(sent[0]["body"].get<std::string>());
  EXPECT_EQ(body["swarm_file"], text);
  EXPECT_EQ(body["template_ref"], "x.swarm.toml");
  EXPECT_TRUE(std::regex_match(body["idempotency_key"].get<std::string>(), std::regex("cli-[0-9]+-[0-9]{10,}")));

  auto bad = cli({"publish", (scratch.path() / "bad.swarm.toml").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "publish: '" + (scratch.path() / "bad.swarm.toml").string() +
                         "' is not a valid swarm file (TOML parse failed).\n");
  EXPECT_TRUE(taken().empty());

  set_replies({{"POST /provision", {{402, R"({"code":"no_card","message":"add a card to launch"})"}}}});
  auto card = cli({"publish", (scratch.path() / "x.swarm.toml").string()});
  EXPECT_EQ(card.status, 1);
  EXPECT_EQ(card.err, "NO CARD: add a card to launch\n");
}

TEST_F(CliAgainstControlPlane, EmailOnBothPathsAndTheToolRegistry) {
  set_replies({{"POST /api/v1/email/send", {{200, R"({"to_domain":"example.com","message_id":"m-1"})"}}}});
  auto agent_env = env;
  agent_env["JAXO_TOKEN"] = "cap_agent_e2e";
  agent_env["VUMO_AGENT_NAME"] = "Scout";
  auto agent = run_program(program_path("vumo-cli"),
                           {"email", "send", "--to", " bob@example.com ", "--reply-to", " ", "--from-name", "Ann",
                            "--subject", "Hello", "body", "words"},
                           agent_env, 60s);
  EXPECT_EQ(agent.status, 0) << agent.err;
  EXPECT_EQ(agent.out, "OK sent → @example.com (message id m-1)\n");
  auto sent = taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()),
            json({{"subject", "Hello"}, {"text", "body words"}, {"to", "bob@example.com"}}));
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer cap_agent_e2e");
  EXPECT_EQ(sent[0]["headers"]["x-vumo-agent"], "Scout");

  sign_in();
  struct Case {
    int status;
    std::string reply, out, err;
    int code;
  } cases[] = {
      {200, R"({"ses_message_id":"s-1"})", "sent — message id: s-1\n", "", 0},
      {200, R"({"ses_message_id":"s-0","deduplicated":true})",
       "deduplicated — this idempotency key was already sent.\noriginal message id: s-0\n", "", 0},
      {400, R"({"message":"bad address"})", "", "REJECTED: bad address\n", 1},
      {401, "{}", "", "UNAUTHORIZED: email requires a control-plane login — run `vumo-cli sso login`.\n", 3},
      {403, "{}", "", "FORBIDDEN: your control-plane role lacks the email:send scope.\n", 3},
      {429, "{}", "", "RATE LIMITED: daily email cap reached.\n", 1},
      {501, "{}", "", "The control plane has email disabled (not configured).\n", 1},
      {418, R"({"x":1})", "", "email send failed (418): {\"x\":1}\n", 1},
  };
  for (const auto& c : cases) {
    set_replies({{"POST /email/send", {{c.status, c.reply}}}});
    auto r = cli({"email", "send", "--to", "x@y.z", "--subject", "S", "hi"});
    EXPECT_EQ(r.status, c.code) << c.status;
    EXPECT_EQ(r.out, c.out) << c.status;
    EXPECT_EQ(r.err, c.err) << c.status;
  }
  for (const auto& request : taken()) {
    if (request["path"] == "/email/send") {
      EXPECT_EQ(request["headers"]["authorization"], "Bearer jwt-e2e");
    }
  }

  struct Usage {
    std::vector<std::string> words;
    std::string err;
  } usages[] = {
      {{"email"},
       "usage: vumo-cli email send [--to <addr>] --subject <subject> [--reply-to <addr>] [--idempotency-key <k>] "
       "[--from-name <name>] <body words...>  (or --stdin)\n"},
      {{"email", "mail"},
       "usage: vumo-cli email send --to <addr> --subject <subject> [--reply-to <addr>] [--idempotency-key <k>] "
       "[--from-name <name>] <body words...>  (or --stdin)\n"},
      {{"email", "send", "--to", "a@b", "--subject"},
       "email send: unknown or dangling flag: --subject\nusage: vumo-cli email send --to <addr> --subject <subject> "
       "[--reply-to <addr>] [--idempotency-key <k>] [--from-name <name>] <body words...>  (or --stdin)\n"},
  };
  for (const auto& u : usages) {
    auto r = cli(u.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, u.err);
  }
  EXPECT_TRUE(taken().empty());

  auto list = cli({"tool", "list"});
  EXPECT_EQ(list.out,
            "Available tools  (run `vumo-cli tool <id> --help` for a tool's command usage)\n\n"
            "  ID     NAME   SUMMARY\n"
            "  email  Email  Wire an agent to it to grant platform email send (`jaxo tool email send`)\n"
            "  tool   Tool   Runs a shell command, sends its output to connected agents\n");
  auto help = cli({"tool", "email-sender", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.ends_with(
      "Config keys (set on the tool node):\n"
      "  email_default_to  (optional)  Fallback recipient used when --to is omitted (agent/engine path)\n"
      "  email_from_name   (optional)  Display name shown on the forced From address\n"))
      << help.out;
  EXPECT_EQ(cli({"tool", "tool", "x"}).status, 2);
  EXPECT_EQ(cli({"tool", "nope"}).status, 2);
}

class CliLoginRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, isolated_engine_env(data),
                                     logs.path());
    port = api_port(*engine);
    ASSERT_NE(port, 0) << engine->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine->stderr_text();
    env = cli_env(cli_data.path());
  }
  RunResult cli(const std::vector<std::string>& args) { return run_program(program_path("vumo-cli"), args, env, 60s); }
  std::filesystem::path target() const { return cli_data.path() / "cli-target.toml"; }

  TempDir data, logs, cli_data;
  int port = 0;
  std::string base;
  std::map<std::string, std::string> env;
  std::unique_ptr<Child> engine;
};

TEST_F(CliLoginRealEngine, LoginFormsWhoamiAndLogout) {
  const std::string key(kE2eApiKey);
  auto direct = cli({"login", "--url", base, "--key", key});
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(mode_of(target()), 0600);
  EXPECT_EQ(toml_as_json(target()), json({{"url", base}, {"api_key", key}}));
  EXPECT_EQ(direct.out, "principal: operator (token-proven)\nswarm:     " + base +
                            "  (key e2e-ad…, via vumo-cli login (" + base + "))\n");

  std::ofstream(cli_data.path() / "swarms.toml") << "[[swarm]]\nname = \"prod\"\nurl = \"" << base << "\"\napi_key = \""
                                                 << key << "\"\n\n[[swarm]]\nname = \"here\"\nkind = \"local\"\n";
  auto swarm = cli({"login", "prod"});
  EXPECT_EQ(swarm.status, 0) << swarm.err;
  EXPECT_EQ(toml_as_json(target()), json({{"swarm", "prod"}}));
  EXPECT_NE(swarm.out.find("(key e2e-ad…, via vumo-cli login prod)"), std::string::npos) << swarm.out;

  struct Refused {
    std::vector<std::string> words;
    std::string err;
    int status;
  } refused[] = {
      {{"login", "here"},
       "login: swarm 'here' is kind=local, not remote. The CLI reaches a local swarm via VUMO_DATA_DIR, not login.\n",
       1},
      {{"login", "--token", "sess_x"},
       "login: --token expects a minted agent token (cap_…); got a session-style value. Mint one with `vumo-cli token "
       "<agent>`.\n",
       2},
      {{"login", "--url", "http://192.0.2.1:7777", "--key", "k"},
       "Error: refusing to send credentials over plain http to http://192.0.2.1:7777 — use https for an engine off "
       "this machine.\n",
       1},
      {{"login", "--url", base, "--key", "not-the-key"},
       "login: the engine at " + base + " refused the key (unauthorized) — nothing was saved.\n",
       3},
  };
  for (const auto& r : refused) {
    auto got = cli(r.words);
    EXPECT_EQ(got.status, r.status) << r.words.back();
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(toml_as_json(target()), json({{"swarm", "prod"}})) << "the earlier login stays";
  }

  auto out = cli({"logout"});
  auto again = cli({"logout"});
  EXPECT_EQ(out.out, "Logged out — vumo-cli now targets the local engine.\n");
  EXPECT_EQ(again.out, "Already targeting the local engine (no login target set).\n");
  EXPECT_FALSE(std::filesystem::exists(target()));
}

// A swarms.toml damaged by hand: `login prod` and every verb of a login to
// prod say the file could not be read, where, why and where the desktop
// client's copy is; the file and the login stay as they were, and no verb
// turns to another engine instead.
TEST_F(CliLoginRealEngine, ADamagedRegistryIsSaidToBeOneAndLeftAlone) {
  const std::string key(kE2eApiKey);
  const auto registry = cli_data.path() / "swarms.toml";
  std::ofstream(registry) << "[[swarm]]\nname = \"prod\"\nurl = \"" << base << "\"\napi_key = \"" << key << "\"\n";
  ASSERT_EQ(cli({"login", "prod"}).status, 0);

  const std::string damaged = "[[swarm]]\nname = \"prod\"\nurl = = \"" + base + "\"\n";
  std::ofstream(registry, std::ios::trunc) << damaged;
  const std::string fault = "could not read " + registry.string() +
                            ": Error while parsing value: could not determine value type (line 3, column 7); ";
  auto login = cli({"login", "prod"});
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(login.err,
            "login: " + fault + "no copy of it was kept and the file is left as it is: repair it, or move it aside.\n");
  auto whoami = cli({"whoami"});
  EXPECT_EQ(whoami.status, 1);
  EXPECT_EQ(whoami.out, "");
  EXPECT_TRUE(whoami.err.starts_with("Error: logged-in swarm 'prod': " + fault)) << whoami.err;

  // The copy the desktop client keeps when it meets the file is named.
  const auto copy = cli_data.path() / "swarms.toml.corrupt-1767052800";
  std::ofstream(copy) << damaged;
  auto named = cli({"login", "prod"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "login: " + fault + "the desktop client kept a copy of it at " + copy.string() +
                           "; the file is left as it is.\n");
  EXPECT_EQ(read_file(registry), damaged);
  EXPECT_EQ(toml_as_json(target()), json({{"swarm", "prod"}}));
}

}  // namespace
}  // namespace vumo::e2e
