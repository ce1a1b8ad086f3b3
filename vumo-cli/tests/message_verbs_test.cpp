// msg and prompt: the argument grammar, body sources, the prompt route, the
// delivery wait on a fake clock, and the local road.

#include <deque>

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "stub_socket.hpp"
#include "vumo/cli/message_verbs.hpp"

namespace vumo::cli::testing {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;
using Kind = BodySource::Kind;

TEST(MsgArgs, FlagsAnywhereAndOneBodySource) {
  struct Case {
    Words words;
    bool wait;
    uint64_t secs;
    Kind kind;
    Words body;
    std::string to, path;
    std::optional<std::string> as;
  } cases[] = {
      {{"Bob", "hi", "there"}, false, 0, Kind::kWords, {"hi", "there"}, "Bob", "", std::nullopt},
      {{"--wait", "Bob", "hi"}, true, 30, Kind::kWords, {"hi"}, "Bob", "", std::nullopt},
      {{"Bob", "--wait=+5", "hi", "--wait=0"}, true, 0, Kind::kWords, {"hi"}, "Bob", "", std::nullopt},
      {{"Bob", "--wait=18446744073709551615", "--stdin"}, true, UINT64_MAX, Kind::kStdin, {}, "Bob", "", std::nullopt},
      {{"--as", "reviewer", "Bob", "--file", "--stdin"}, false, 0, Kind::kFile, {}, "Bob", "--stdin", "reviewer"},
      // Single-dash words are text; words after a lone "--" are text whatever they are.
      {{"Bob", "-x", "--", "--verbose", "--help"},
       false,
       0,
       Kind::kWords,
       {"-x", "--verbose", "--help"},
       "Bob",
       "",
       std::nullopt},
      {{"Bob", "--wait=7", "hi", "--wait"}, true, 30, Kind::kWords, {"hi"}, "Bob", "", std::nullopt},
      {{"Bob", ""}, false, 0, Kind::kWords, {""}, "Bob", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_msg_args(c.words);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->wait, c.wait);
    EXPECT_EQ(r->wait_secs, c.secs);
    EXPECT_EQ(r->body.kind, c.kind);
    EXPECT_EQ(r->body.words, c.body);
    EXPECT_EQ(r->body.path, c.path);
    EXPECT_EQ(r->to, c.to);
    EXPECT_EQ(r->as_agent, c.as);
  }
}

TEST(MsgArgs, EveryParseError) {
  const std::string none = "a message body is required: trailing words, --stdin, or --file <path>";
  const std::string several = "message body from exactly ONE source: trailing words, --stdin, or --file — not several";
  struct Case {
    Words words;
    std::string error;
  } cases[] = {
      {{}, "msg needs <to>"},
      {{"--stdin"}, "msg needs <to>"},
      {{"Bob"}, none},
      {{"Bob", "hi", "--stdin"}, several},
      {{"Bob", "--file", "f", "hi"}, several},
      {{"Bob", "--file", "f", "--stdin"}, several},
      {{"Bob", "hi", "--file"}, "--file needs a path"},
      {{"Bob", "hi", "--as"}, "--as needs an agent name"},
      {{"Bob", "--wait=abc", "hi"}, "--wait needs whole seconds, got 'abc'"},
      {{"Bob", "--wait=", "hi"}, "--wait needs whole seconds, got ''"},
      {{"Bob", "--wait=-5", "hi"}, "--wait needs whole seconds, got '-5'"},
      {{"Bob", "--wait=+", "hi"}, "--wait needs whole seconds, got '+'"},
      {{"Bob", "--wait=18446744073709551616", "hi"}, "--wait needs whole seconds, got '18446744073709551616'"},
      {{"Bob", "--wait=1 ", "hi"}, "--wait needs whole seconds, got '1 '"},
      {{"Bob", "hi", "--verbose"},
       "msg: unknown flag '--verbose' (a message that begins with \"--\" goes after a lone \"--\")"},
      {{"--stdin=yes", "Bob"},
       "msg: unknown flag '--stdin=yes' (a message that begins with \"--\" goes after a lone \"--\")"},
  };
  for (const auto& c : cases) {
    auto r = parse_msg_args(c.words);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // prompt names its sender itself: it has no --as.
  EXPECT_EQ(parse_prompt_args({"--as", "Bob", "hi"}).error(),
            "prompt: unknown flag '--as' (a message that begins with \"--\" goes after a lone \"--\")");
  EXPECT_EQ(parse_prompt_args({"Alice"}).error(), "prompt needs <from> and <to>");
  EXPECT_EQ(parse_prompt_args({"Alice", "Bob"}).error(), none);
}

TEST(MessageBody, SourcesAndTheirTrailingLineFeed) {
  vumo::testing::TempDir dir;
  ASSERT_TRUE(vumo::testing::write_text_file(dir.path() / "two.txt", "hi\n\n"));
  ASSERT_TRUE(vumo::testing::write_text_file(dir.path() / "empty.txt", "\n"));
  ASSERT_TRUE(vumo::testing::write_text_file(dir.path() / "bad.txt", "\xff"));
  const std::string missing = (dir.path() / "none.txt").string();
  struct Case {
    BodySource body;
    std::string input;
    base::Result<std::string> text;
  } cases[] = {
      {{Kind::kWords, {"a", "", "b"}, ""}, "", std::string("a  b")},
      {{Kind::kWords, {""}, ""}, "", base::Err("the message is empty")},
      {{Kind::kStdin, {}, ""}, "hi\n\n", std::string("hi\n")},
      {{Kind::kStdin, {}, ""}, "hi\r\n", std::string("hi\r")},
      {{Kind::kStdin, {}, ""}, "\n", base::Err("--stdin was given but no message was piped in")},
      {{Kind::kStdin, {}, ""},
       "\xc3",
       base::Err("failed to read the message from stdin: the input is not valid UTF-8")},
      {{Kind::kFile, {}, (dir.path() / "two.txt").string()}, "", std::string("hi\n")},
      {{Kind::kFile, {}, (dir.path() / "empty.txt").string()},
       "",
       base::Err("the message file {} is empty", (dir.path() / "empty.txt").string())},
      {{Kind::kFile, {}, missing},
       "",
       base::Err("failed to read the message file {}: No such file or directory", missing)},
  };
  for (const auto& c : cases) {
    auto io = Console::captured();
    io.set_input(c.input);
    auto text = read_message_body(io, c.body);
    ASSERT_EQ(text.ok(), c.text.ok()) << c.input;
    if (text) {
      EXPECT_EQ(*text, *c.text);
    } else {
      EXPECT_EQ(text.error(), c.text.error());
    }
  }
}

// Time moves only when the wait sleeps.
class FakeClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return at; }
  int64_t wall_ms() override {
    return 1'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  }
  void sleep(std::chrono::milliseconds pause) override {
    at += pause;
    ++sleeps;
  }
  std::chrono::steady_clock::time_point at{};
  int sleeps = 0;
};

struct Polls {
  std::deque<std::optional<json>> replies;  // the last one repeats
  int asked = 0;
  std::optional<json> operator()() {
    ++asked;
    auto r = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return r;
  }
};

TEST(DeliveryWait, StatesDecideTheEndAndProgressKeepsTheWaitOpen) {
  const json pending{{"state", "queued"}};
  const json thinking{{"state", "recipient_thinking"}, {"last_progress_ms", 999'000}};
  struct Case {
    std::string name;
    uint64_t secs;
    std::deque<std::optional<json>> replies;
    int code;
    std::string out, err;
    int asked;
  } cases[] = {
      {"delivered at once", 30, {json{{"state", "delivered"}}}, 0, "delivered p1\n", "", 1},
      {"failed with code",
       30,
       {pending, json{{"state", "failed"}, {"code", "host_gone"}}},
       4,
       "",
       "delivery failed p1: host_gone\n",
       2},
      {"failed without code", 30, {json{{"state", "failed"}}}, 4, "", "delivery failed p1: delivery_failed\n", 1},
      {"zero wait polls once", 0, {pending}, 3, "queued, not yet delivered p1\n", "", 1},
      {"zero wait thinking",
       0,
       {thinking},
       3,
       "recipient thinking (last progress 1000ms ago)\nqueued, not yet delivered p1\n",
       "",
       1},
      {"one second of pending", 1, {pending}, 3, "queued, not yet delivered p1\n", "", 5},
      {"thinking printed once, again after pending",
       30,
       {thinking, thinking, std::nullopt, thinking, pending, thinking, json{{"state", "delivered"}}},
       0,
       "recipient thinking (last progress 1000ms ago)\nrecipient thinking (last progress 2250ms ago)\n"
       "delivered p1\n",
       "",
       7},
      {"progress without a time",
       30,
       {json{{"state", "recipient_thinking"}}, json{{"state", "delivered"}}},
       0,
       "recipient thinking (last progress 0ms ago)\ndelivered p1\n",
       "",
       2},
      {"progress in the future",
       30,
       {json{{"state", "recipient_thinking"}, {"last_progress_ms", INT64_MAX}}, json{{"state", "delivered"}}},
       0,
       "recipient thinking (last progress 0ms ago)\ndelivered p1\n",
       "",
       2},
      {"progress at the bottom of the range",
       30,
       {json{{"state", "recipient_thinking"}, {"last_progress_ms", INT64_MIN}}, json{{"state", "delivered"}}},
       0,
       "recipient thinking (last progress 9223372036854775807ms ago)\ndelivered p1\n",
       "",
       2},
  };
  for (const auto& c : cases) {
    auto io = Console::captured();
    Cli cli{io};
    FakeClock clock;
    Polls polls{c.replies};
    EXPECT_EQ(wait_for_delivery(cli, "p1", c.secs, std::ref(polls), clock), c.code) << c.name;
    EXPECT_EQ(io.out_text(), c.out) << c.name;
    EXPECT_EQ(io.err_text(), c.err) << c.name;
    EXPECT_EQ(polls.asked, c.asked) << c.name;
    EXPECT_EQ(clock.sleeps, c.asked - 1) << c.name;
  }
}

TEST(DeliveryWait, ProgressRestartsTheDeadline) {
  // Pending for 0.75 s, thinking, then pending: the 1 s wait counts from the
  // thinking reply, so the verb gives up 1 s after it.
  auto io = Console::captured();
  Cli cli{io};
  FakeClock clock;
  Polls polls{{json{{"state", "queued"}}, json{{"state", "queued"}}, json{{"state", "queued"}},
               json{{"state", "queued"}}, json{{"state", "recipient_thinking"}}, json{{"state", "queued"}}}};
  EXPECT_EQ(wait_for_delivery(cli, "p1", 1, std::ref(polls), clock), 3);
  EXPECT_EQ(polls.asked, 9);
  EXPECT_EQ(clock.at.time_since_epoch(), std::chrono::milliseconds(2000));
}

TEST(DeliveryWait, AWaitBeyondTheClockWaitsInsteadOfEndingAtOnce) {
  auto io = Console::captured();
  Cli cli{io};
  FakeClock clock;
  clock.at += std::chrono::hours(24 * 365);
  Polls polls{
      {json{{"state", "queued"}}, json{{"state", "queued"}}, json{{"state", "queued"}}, json{{"state", "delivered"}}}};
  EXPECT_EQ(wait_for_delivery(cli, "p1", UINT64_MAX, std::ref(polls), clock), 0);
  EXPECT_EQ(polls.asked, 4);
  EXPECT_EQ(io.out_text(), "delivered p1\n");
}

class MsgVerbsTest : public CliTest {
 protected:
  MsgVerbsTest() {
    env.set("VUMO_ENGINE_URL", engine.url());
    env.set("VUMO_API_KEY", "admin-key");
  }
  StubHttp engine;
};

TEST_F(MsgVerbsTest, PostRepliesAndHeaders) {
  struct Case {
    int status;
    std::string body;
    int code;
    std::string out, err;
  } cases[] = {
      {202, R"({"prompt_id":"p1"})", 0, "queued p1 (durable)\n", ""},
      {202, "{}", 0, "queued ? (durable)\n", ""},
      {422, R"({"reason":"injected prompt from unknown origin 'api'"})", 1, "",
       "rejected: injected prompt from unknown origin 'api'\n"},
      {422, R"({"reason":"no Comms wire to target"})", 3, "", "rejected: no Comms wire to target\n"},
      {422, R"({"reason":"unknown or non-agent target"})", 4, "", "rejected: unknown or non-agent target\n"},
      {422, R"({"reason":"unknown sender"})", 4, "", "rejected: unknown sender\n"},
      {422, "{}", 1, "", "rejected: rejected\n"},
      {401, "{}", 3, "", "unauthorized: the engine refused this VUMO_API_KEY\n"},
      {200, R"({"ok":true})", 1, "", "rejected: engine returned 200: {\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    engine.on("POST", "/api/v1/prompt", c.status, c.body);
    auto r = run({"msg", "Bob", "hello", "world"});
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "→ sending 11 bytes api → Bob\n" + c.err);
  }
  auto sent = engine.seen("POST", "/api/v1/prompt").back();
  EXPECT_EQ(sent.body, R"({"content":"hello world","from":"api","to":"Bob"})");
  EXPECT_EQ(sent.headers["x-vumo-body-source"], "words");
  EXPECT_EQ(sent.headers["authorization"], "Bearer admin-key");
  EXPECT_EQ(sent.headers.count("x-vumo-agent"), 0u);

  env.set("VUMO_AGENT_NAME", "Lead");
  input = "piped\n";
  engine.on("POST", "/api/v1/prompt", 202, R"({"prompt_id":"p2"})");
  auto as = run({"msg", "--as", "reviewer", "Bob", "--stdin"});
  EXPECT_EQ(as.code, 0);
  sent = engine.seen("POST", "/api/v1/prompt").back();
  EXPECT_EQ(sent.body, R"({"content":"piped","from":"reviewer","to":"Bob"})");
  EXPECT_EQ(sent.headers["x-vumo-body-source"], "stdin");
  EXPECT_EQ(sent.headers["x-vumo-agent"], "Lead");
}

TEST_F(MsgVerbsTest, WaitPollsTheEncodedStateRoute) {
  engine.on("POST", "/api/v1/prompt", 202, R"({"prompt_id":"p 1/x"})");
  engine.on("GET", "/api/v1/prompt/p%201%2Fx/state", 200, R"({"state":"delivered"})");
  env.set("VUMO_AGENT_NAME", "Lead");
  auto delivered = run({"msg", "--wait", "Bob", "hi"});
  EXPECT_EQ(delivered.code, 0);
  EXPECT_EQ(delivered.out, "delivered p 1/x\n");
  auto poll = engine.seen("GET", "/api/v1/prompt/p%201%2Fx/state").back();
  EXPECT_EQ(poll.headers["authorization"], "Bearer admin-key");
  EXPECT_EQ(poll.headers.count("x-vumo-agent"), 0u);

  engine.on("GET", "/api/v1/prompt/p%201%2Fx/state", 200, R"({"state":"queued"})");
  auto pending = run({"msg", "--wait=0", "Bob", "hi"});
  EXPECT_EQ(pending.code, 3);
  EXPECT_EQ(pending.out, "queued, not yet delivered p 1/x\n");
  engine.on("GET", "/api/v1/prompt/p%201%2Fx/state", 200, R"({"state":"failed","code":"no_host"})");
  auto failed = run({"msg", "--wait=5", "Bob", "hi"});
  EXPECT_EQ(failed.code, 4);
  EXPECT_EQ(failed.err, "→ sending 2 bytes api → Bob\ndelivery failed p 1/x: no_host\n");
}

TEST_F(MsgVerbsTest, ParseErrorsAndTheDeprecatedForm) {
  auto bad = run({"msg", "Bob"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err,
            "a message body is required: trailing words, --stdin, or --file <path>\nUsage: vumo-cli msg "
            "[--wait[=SECS]] [--as <agent>] <to> (<message...> | --stdin | --file <path>)\n");
  auto empty = run({"msg", "Bob", ""});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "the message is empty\n");
  EXPECT_TRUE(engine.seen("POST", "/api/v1/prompt").empty());

  const std::string warning =
      "warning: `jaxo prompt` is deprecated — use `jaxo msg <to> <message>` (the sender is derived from your "
      "identity; drop the <from> arg).\n";
  auto prompt_bad = run({"prompt", "Alice"}, "jaxo");
  EXPECT_EQ(prompt_bad.err, warning +
                                "prompt needs <from> and <to>\nUsage: jaxo prompt [--wait[=SECS]] <from> <to> "
                                "(<message...> | --stdin | --file <path>)\n");
  engine.on("POST", "/api/v1/prompt", 202, R"({"prompt_id":"p3"})");
  auto prompt = run({"prompt", "Alice", "Bob", "hi"}, "jaxo");
  EXPECT_EQ(prompt.code, 0);
  EXPECT_EQ(prompt.err, warning + "→ sending 2 bytes Alice → Bob\n");
  EXPECT_EQ(engine.seen("POST", "/api/v1/prompt").back().body, R"({"content":"hi","from":"Alice","to":"Bob"})");
}

TEST_F(CliTest, LocalMsgAndPromptGoOverTheSocket) {
  StubSocket desktop(socket_path(), {"OK\n", "OK\n", "ERR no Comms wire\n"});
  auto sent = run({"msg", "--wait", "Bob", "hi", "there"});
  EXPECT_EQ(sent.code, 0);
  EXPECT_EQ(sent.out, "");
  EXPECT_EQ(sent.err, "");
  EXPECT_EQ(sent.pauses, 0);
  auto prompt = run({"prompt", "--wait=9", "Alice", "Bob", "yo"});
  EXPECT_EQ(prompt.code, 0);
  auto refused = run({"msg", "--as", "rev", "Bob", "x"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "VUMO engine: ERR no Comms wire\n\n");
  EXPECT_EQ(desktop.request(0), (json{{"type", "send"}, {"from", "api"}, {"to", "Bob"}, {"content", "hi there"}}));
  EXPECT_EQ(desktop.request(1), (json{{"type", "send"}, {"from", "Alice"}, {"to", "Bob"}, {"content", "yo"}}));
  EXPECT_EQ(desktop.request(2), (json{{"type", "send"}, {"from", "rev"}, {"to", "Bob"}, {"content", "x"}}));
  auto local_usage = run({"prompt", "Alice"});
  EXPECT_TRUE(
      local_usage.err.ends_with("Usage: vumo-cli prompt <from> <to> (<message...> | --stdin | --file <path>)\n"))
      << local_usage.err;
  EXPECT_EQ(desktop.requests().size(), 3u);
}

}  // namespace
}  // namespace vumo::cli::testing
