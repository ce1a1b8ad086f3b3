// email send on its two paths, and the tool registry that fronts it.

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "vumo/cli/email_verbs.hpp"
#include "vumo/cli/tool_registry.hpp"

namespace vumo::cli::testing {
namespace {

constexpr const char* kOperatorUsage =
    "usage: vumo-cli email send --to <addr> --subject <subject> [--reply-to <addr>] [--idempotency-key <k>] "
    "[--from-name <name>] <body words...>  (or --stdin)\n";
constexpr const char* kMissingSubcommand =
    "usage: vumo-cli email send [--to <addr>] --subject <subject> [--reply-to <addr>] [--idempotency-key <k>] "
    "[--from-name <name>] <body words...>  (or --stdin)\n";

TEST(ParseEmailArgs, FlagsBodyAndErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string error;  // empty: parses
    std::vector<std::string> body = {};
  } cases[] = {
      {{"--subject", "s", "-", "-x", "hi"}, "", {"-", "-x", "hi"}},
      {{"--subject", "s", "--stdin"}, ""},
      {{"--subject"}, "unknown or dangling flag: --subject"},
      {{"--subject", "s", "body", "--to"}, "unknown or dangling flag: --to"},
      {{"--subject", "s", "--cc", "x", "b"}, "unknown or dangling flag: --cc"},
      {{"hello"}, "--subject <subject> is required"},
      {{"--subject", "s", "--stdin", "word"}, "body via trailing words OR --stdin — not both"},
      {{"--subject", "s"}, "a body is required: trailing words, or --stdin"},
  };
  for (const auto& c : cases) {
    auto got = parse_email_args(c.words);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->subject, "s");
      EXPECT_EQ(got->body_words, c.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  auto later = parse_email_args({"--to", "a@x", "--to", "b@x", "--subject", "s", "b"});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->to, "b@x");
}

class EmailTest : public CliTest {
 protected:
  EmailTest() {
    local_engine(engine.port(), "admin-key-123");
    env.set("VUMO_CONTROL_URL", control.url());
  }
  void sign_in() { write("cli-control.toml", "access_jwt = \"jwt-9\"\n"); }
  StubHttp engine, control;
};

TEST_F(EmailTest, AgentPathSendsOnlyWhatTheEngineTakes) {
  env.set("JAXO_TOKEN", "cap_agent_1");
  env.set("VUMO_AGENT_NAME", "Scout");
  engine.on("POST", "/api/v1/email/send", 200, R"({"to_domain":"example.com","message_id":"m-1"})");
  auto r = run({"email", "send", "--subject", "Hi", "--to", " bob@example.com ", "--reply-to", "   ", "--from-name",
                "Ann", "--idempotency-key", "k1", "two", "words"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "OK sent → @example.com (message id m-1)\n");
  auto sent = engine.seen("POST", "/api/v1/email/send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      nlohmann::json::parse(sent[0].body),
      nlohmann::json({{"subject", "Hi"}, {"text", "two words"}, {"to", "bob@example.com"}, {"idempotency_key", "k1"}}));
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer cap_agent_1");
  EXPECT_EQ(sent[0].headers["x-vumo-agent"], "Scout");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");

  // The body piped in is sent as it is; a reply without an id still reports.
  engine.on("POST", "/api/v1/email/send", 200, R"({"to_domain":"example.com"})");
  input = "line 1\n\nline 2\n";
  auto piped = run({"tool", "email-sender", "--subject", "S", "--stdin"});
  EXPECT_EQ(piped.out, "OK sent → @example.com\n");
  EXPECT_EQ(nlohmann::json::parse(engine.seen("POST", "/api/v1/email/send").back().body)["text"], "line 1\n\nline 2\n");

  engine.on("POST", "/api/v1/email/send", 403, R"({"error":"no wire to an Email tool node"})");
  auto unwired = run({"email", "send", "--subject", "S", "b"});
  EXPECT_EQ(unwired.code, 3);
  EXPECT_EQ(unwired.err, "forbidden: no wire to an Email tool node\n");

  auto usage = run({"email", "send", "--subject"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, "email send: unknown or dangling flag: --subject\nrun `vumo-cli help email` for usage\n");
  EXPECT_EQ(engine.seen("POST", "/api/v1/email/send").size(), 3u);
}

TEST_F(EmailTest, OperatorPathByStatus) {
  sign_in();
  struct Case {
    int status;
    std::string reply, out, err;
    int code;
  } cases[] = {
      {200, R"({"ses_message_id":"ses-1"})", "sent — message id: ses-1\n", "", 0},
      {200, "{}", "sent — message id: ?\n", "", 0},
      {200, R"({"ses_message_id":"ses-0","deduplicated":true})",
       "deduplicated — this idempotency key was already sent.\noriginal message id: ses-0\n", "", 0},
      {400, R"({"message":"bad address","error":"x"})", "", "REJECTED: bad address\n", 1},
      {400, R"({"error":"invalid"})", "", "REJECTED: invalid\n", 1},
      {400, "", "", "REJECTED: bad request\n", 1},
      {401, "", "", "UNAUTHORIZED: email requires a control-plane login — run `vumo-cli sso login`.\n", 3},
      {403, "", "", "FORBIDDEN: your control-plane role lacks the email:send scope.\n", 3},
      {429, "{}", "", "RATE LIMITED: daily email cap reached.\n", 1},
      {429, R"({"message":"cap of 50 reached"})", "", "RATE LIMITED: cap of 50 reached\n", 1},
      {501, "", "", "The control plane has email disabled (not configured).\n", 1},
      {502, R"({"b":2,"a":1})", "", "email send failed (502): {\"a\":1,\"b\":2}\n", 1},
  };
  for (const auto& c : cases) {
    control.on("POST", "/email/send", c.status, c.reply);
    auto r = run({"email", "send", "--to", "  x@y.z", "--subject", "S", "--from-name", "", "hello", "there"});
    EXPECT_EQ(r.code, c.code) << c.status << c.reply;
    EXPECT_EQ(r.out, c.out) << c.status << c.reply;
    EXPECT_EQ(r.err, c.err) << c.status << c.reply;
  }
  auto last = control.seen("POST", "/email/send").back();
  EXPECT_EQ(last.headers["authorization"], "Bearer jwt-9");
  EXPECT_EQ(nlohmann::json::parse(last.body),
            nlohmann::json({{"to", "  x@y.z"}, {"subject", "S"}, {"text", "hello there"}, {"from_name", ""}}));
  EXPECT_TRUE(engine.seen("POST", "/api/v1/email/send").empty());
}

TEST_F(EmailTest, OperatorPathRefusalsSendNothing) {
  struct Case {
    bool signed_in;
    std::vector<std::string> words;
    std::string input, err;
    int code;
  } cases[] = {
      {true,
       {"email", "send", "--subject", "S", "b"},
       "",
       std::string("email send: --to <addr> is required on the operator (control-plane) path\n") + kOperatorUsage,
       2},
      {true,
       {"email", "send", "--to", "a@b", "b"},
       "",
       std::string("email send: --subject <subject> is required\n") + kOperatorUsage,
       2},
      {true,
       {"email", "send", "--to", "a@b", "--subject", "S", "--stdin"},
       " \n ",
       "email send: --stdin given but no body was piped in.\n",
       2},
      {false,
       {"email", "send", "--to", "a@b", "--subject", "S", "b"},
       "",
       "email requires a control-plane login. Run `vumo-cli sso login`.\n(v1 limitation: an agent session's engine "
       "cap token cannot send email —\n the operator's control-plane session is required.)\n",
       3},
      {true, {"email"}, "", kMissingSubcommand, 2},
      {true, {"email", "sends"}, "", kMissingSubcommand, 2},
      {true, {"email", "mail", "--to", "a@b"}, "", kOperatorUsage, 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.path() / "cli-control.toml");
    if (c.signed_in) sign_in();
    input = c.input;
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(control.seen().empty());
}

// An address off this machine is not probed for a local engine: the verb
// meets it, and refuses it.
TEST_F(EmailTest, AgentPathRefusesAPlainHttpEngineOffThisMachine) {
  env.set("JAXO_TOKEN", "cap_agent_1");
  write("config.toml", "webhook_bind = \"192.0.2.1:7777\"\napi_key = \"k\"\n");
  auto r = run({"email", "send", "--subject", "S", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: refusing to send credentials over plain http to http://192.0.2.1:7777 — use https for an engine "
            "off this machine.\n");
}

TEST_F(CliTest, ToolListingAndHelp) {
  auto list = run({"tool"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out,
            "Available tools  (run `vumo-cli tool <id> --help` for a tool's command usage)\n\n"
            "  ID     NAME   SUMMARY\n"
            "  email  Email  Wire an agent to it to grant platform email send (`jaxo tool email send`)\n"
            "  tool   Tool   Runs a shell command, sends its output to connected agents\n");
  EXPECT_EQ(run({"tool", "list", "extra"}).out, list.out);
  EXPECT_TRUE(run({"tool", "list"}, "jaxo").out.starts_with("Available tools  (run `jaxo tool <id> --help`"));

  const std::string block =
      "\n\nConfig keys (set on the tool node):\n"
      "  email_default_to  (optional)  Fallback recipient used when --to is omitted (agent/engine path)\n"
      "  email_from_name   (optional)  Display name shown on the forced From address\n";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"tool", "email"}, {"tool", "email-sender", "--help"}, {"tool", "email", "-h"}}) {
    auto r = run(words);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.starts_with("jaxo tool email send [--to <addr>] --subject <subject> [--reply-to <addr>]\n"));
    EXPECT_TRUE(r.out.ends_with(block)) << r.out;
  }
  auto tool_help = run({"tool", "tool", "--help"});
  EXPECT_EQ(tool_help.code, 0);
  EXPECT_TRUE(tool_help.out.ends_with("wire an agent to it to grant use.\n")) << tool_help.out;

  auto invoke = run({"tool", "tool", "x"}, "jaxo");
  EXPECT_EQ(invoke.code, 2);
  EXPECT_EQ(invoke.err, "jaxo: tool `tool` has no CLI invocation — it is configured on the node.\n");
  EXPECT_EQ(invoke.out, tool_help.out);

  auto unknown = run({"tool", "nope"}, "vumo-cli-dev");
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "vumo-cli-dev: unknown tool 'nope'. Run `vumo-cli-dev tool list` to see available tools.\n");
  EXPECT_EQ(find_tool("Email"), nullptr);
}

}  // namespace
}  // namespace vumo::cli::testing
