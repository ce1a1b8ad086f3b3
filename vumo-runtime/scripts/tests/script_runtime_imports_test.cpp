#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "script_guest_support.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using test::compile_guest;
using test::guest;
using test::ok_done;
using test::run_func;

// Every guest here can log, and log an import's packed reply.
const std::string kImports = R"(
  (import "vumo" "new_id" (func $new_id (result i64)))
  (import "vumo" "prompt_send" (func $prompt_send (param i32 i32 i32 i32) (result i64)))
  (import "vumo" "log" (func $log (param i32 i32)))
  (import "vumo" "sleep" (func $sleep (param i64)))
  (import "vumo" "data_read" (func $data_read (param i32 i32) (result i64))))";
const std::string kLogReply = R"(
  (func $log_reply (param $r i64)
    (call $log (i32.wrap_i64 (i64.shr_u (local.get $r) (i64.const 32))) (i32.wrap_i64 (local.get $r)))))";

std::string import_guest(std::string_view body, std::string_view locals = "") {
  return guest(kImports, kLogReply + run_func(std::string(body) + " " + ok_done(), locals));
}

// The input's first eight bytes as two little-endian i32.
std::string two_ints(int32_t a, int32_t b) {
  std::string s(8, '\0');
  for (int i = 0; i < 4; ++i) {
    s[i] = static_cast<char>((static_cast<uint32_t>(a) >> (8 * i)) & 0xff);
    s[4 + i] = static_cast<char>((static_cast<uint32_t>(b) >> (8 * i)) & 0xff);
  }
  return s;
}

// guest() exports its own alloc; a test with an alloc of its own renames that one.
void hide_default_alloc(std::string& wat) {
  const std::string from = R"((func $alloc (export "alloc"))";
  wat.replace(wat.find(from), from.size(), R"((func $alloc (export "alloc0"))");
}

class ScriptImportTest : public ::testing::Test {
 protected:
  ScriptImportTest() : engine_(*wasm::Engine::create(wasm::EngineConfig{})) {
    std::tie(log_tx_, log_rx_) = base::make_channel<std::string>();
  }

  ScriptRunReport run(std::string_view wat, std::string input = "") {
    ScriptRunRequest req;
    req.script_id = "s1";
    req.script_name = "Runner";
    req.corr_id = "corr-1";
    req.input = std::move(input);
    req.module = compile_guest(engine_, wat);
    req.grants = grants_;
    req.inbound_tx = inbound_tx_;
    req.fuel = 1'000'000;
    return run_script(std::move(req), ScriptRunEnv{engine_, log_tx_, ScriptLimits{}, nullptr});
  }

  std::vector<std::string> lines() { return log_rx_.drain(); }

  wasm::Engine engine_;
  ScriptGrants grants_;
  std::optional<base::Sender<wires::InboundPrompt>> inbound_tx_;
  base::Sender<std::string> log_tx_;
  base::Receiver<std::string> log_rx_;
};

TEST_F(ScriptImportTest, LogEscapesControlCharactersOfTheGuestText) {
  const auto report = run(import_guest("(call $log (local.get $in) (local.get $n))"), "a\nb\x1b[31m");
  ASSERT_TRUE(report.ok) << report.text;
  EXPECT_EQ(lines(), std::vector<std::string>{"[script Runner] a\\nb\\u{1b}[31m"});
}

TEST(ScriptLogTextTest, OnlyControlCharactersAreEscaped) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"say \"hi\" \\ there", "say \"hi\" \\ there"},
      {std::string("\r\t\0\x7f\x01", 5), "\\r\\t\\0\\u{7f}\\u{1}"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_guest_text(c.text), c.line) << c.line;
}

TEST(ScriptLogTextTest, ACutTextEndsOnACharacterAndAnEscapeWhole) {
  struct Case {
    std::string text;
    size_t max;
    std::string line;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 3, "abc"},
      {"ab\xc3\xa9", 3, "ab"},  // é would end past the cut
      {"a\xe2\x82\xac"
       "b",
       3, "a"},  // so would the three bytes of €
      {"a\xe2\x82\xac"
       "b",
       4, "a\xe2\x82\xac"},
      {"a\x1b"
       "b",
       5, "a"},  // "\u{1b}" is six bytes and is never split
      {"a\x1b"
       "b",
       7, "a\\u{1b}"},
      {"\n\n", 3, "\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_guest_text(c.text, c.max), c.line) << c.line;
}

// 1,000 long lines: each is cut at 4 KiB on a character, and the run's log
// ends with one "log truncated" line once 64 KiB are written.
TEST_F(ScriptImportTest, LogCutsEachLineAndEachRunsTotal) {
  const std::string wat = import_guest(R"(
    (block $done (loop $again
      (br_if $done (i32.ge_u (local.get $i) (i32.const 1000)))
      (call $log (local.get $in) (local.get $n))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $again))))",
                                       "(local $i i32)");
  // "é" straddles the 4 KiB mark, so each line keeps 4,095 bytes.
  const std::string input = std::string(4095, 'a') + "\xc3\xa9" + std::string(4000, 'b');
  for (int run_no = 0; run_no < 2; ++run_no) {
    SCOPED_TRACE(run_no);  // every run has a budget of its own
    const auto report = run(wat, input);
    ASSERT_TRUE(report.ok) << report.text;
    const auto got = lines();
    ASSERT_EQ(got.size(), 17u);
    const std::string line = "[script Runner] " + std::string(4095, 'a');
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], line) << i;
    EXPECT_EQ(got[16], "[script Runner] log truncated");
  }
}

TEST_F(ScriptImportTest, TextArgumentsAreReadLeniently) {
  // The guest logs the range named by the input's two integers.
  const std::string wat = import_guest("(call $log (i32.load (local.get $in)) (i32.load offset=4 (local.get $in)))");
  struct Case {
    const char* name;
    int32_t ptr, len;
    std::string line;
  };
  const std::string ok_text(test::kOkDone.substr(0, 5));
  const Case cases[] = {
      {"a negative length reads nothing", 0, -3, "[script Runner] "},
      {"a negative pointer reads from 0", -40, 5, "[script Runner] " + ok_text},
      {"an empty range at the very end", 65536, 0, "[script Runner] "},
  };
  for (const auto& c : cases) {
    const auto report = run(wat, two_ints(c.ptr, c.len));
    EXPECT_TRUE(report.ok) << c.name << ": " << report.text;
    EXPECT_EQ(lines(), std::vector<std::string>{c.line}) << c.name;
  }
  const auto out = run(wat, two_ints(65530, 7));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "script trapped: out of bounds memory access");
  EXPECT_TRUE(lines().empty());
}

TEST_F(ScriptImportTest, BytesThatAreNotUtf8ArriveAsReplacementCharacters) {
  const auto report = run(import_guest("(call $log (local.get $in) (local.get $n))"),
                          "a\xff"
                          "b");
  ASSERT_TRUE(report.ok);
  EXPECT_EQ(lines(), std::vector<std::string>{"[script Runner] a\xef\xbf\xbd"
                                              "b"});
}

TEST_F(ScriptImportTest, TheStartFunctionCanAlreadyUseImports) {
  const std::string wat = guest(
      kImports, kLogReply +
                    "(func $s (call $log (i32.const 0) (i32.const 5)) (call $log_reply (call $new_id))) (start $s) " +
                    run_func(ok_done()));
  const auto report = run(wat);
  ASSERT_TRUE(report.ok) << report.text;
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "[script Runner] " + std::string(test::kOkDone.substr(0, 5)));
  EXPECT_NE(got[1].find(R"("ok":true)"), std::string::npos) << got[1];
}

TEST_F(ScriptImportTest, SleepTakesNegativeDurationsAsZero) {
  const auto report =
      run(import_guest("(call $sleep (i64.const -5)) (call $sleep (i64.const 0))"
                       "(call $sleep (i64.const -9223372036854775808))"));
  EXPECT_TRUE(report.ok) << report.text;
}

TEST_F(ScriptImportTest, NewIdAnswersIncreasingUlids) {
  const auto report = run(import_guest("(call $log_reply (call $new_id)) (call $log_reply (call $new_id))"));
  ASSERT_TRUE(report.ok) << report.text;
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  const std::string prefix = "[script Runner] ";
  std::vector<std::string> ids;
  for (const auto& line : got) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u);
    const auto reply = nlohmann::json::parse(line.substr(prefix.size()));
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply["ok"], true);
    ids.push_back(reply["id"].get<std::string>());
    EXPECT_EQ(ids.back().size(), 26u);
  }
  EXPECT_LT(ids[0], ids[1]);
}

TEST_F(ScriptImportTest, PromptSendNeedsAWireAndAChannel) {
  // Target from the input, text "hi" placed after the input.
  const std::string wat = import_guest(
      "(i32.store16 (i32.add (local.get $in) (local.get $n)) (i32.const 0x6968))"
      "(call $log_reply (call $prompt_send (local.get $in) (local.get $n)"
      " (i32.add (local.get $in) (local.get $n)) (i32.const 2)))");
  grants_.prompt_targets = {"Planner"};
  struct Case {
    const char* name;
    std::string target;
    bool channel;
    bool receiver_alive;
    std::string reply;
  };
  const Case cases[] = {
      {"granted", "Planner", true, true, R"({"ok":true})"},
      {"other case", "planner", true, true, R"({"error":"no Comms wire to planner","ok":false})"},
      {"ungranted without a channel", "Coder", false, true, R"({"error":"no Comms wire to Coder","ok":false})"},
      {"granted without a channel", "Planner", false, true, R"({"error":"prompt channel unavailable","ok":false})"},
      {"granted, channel closed", "Planner", true, false, R"({"error":"prompt channel closed","ok":false})"},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = base::make_channel<wires::InboundPrompt>();
    inbound_tx_.reset();
    if (c.channel) inbound_tx_ = tx;
    std::optional<base::Receiver<wires::InboundPrompt>> keep;
    if (c.receiver_alive)
      keep = std::move(rx);
    else {
      auto dropped = std::move(rx);
    }
    // The alloc below the heap start is big enough for the input and "hi".
    const auto report = run(wat, c.target);
    EXPECT_TRUE(report.ok) << c.name << ": " << report.text;
    EXPECT_EQ(lines(), std::vector<std::string>{"[script Runner] " + c.reply}) << c.name;
    if (c.reply == R"({"ok":true})") {
      auto sent = keep->try_recv();
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(sent->from, "Runner");
      EXPECT_EQ(sent->to, "Planner");
      EXPECT_EQ(sent->body, "hi");
      EXPECT_EQ(sent->corr, "corr-1");
      EXPECT_FALSE(sent->open);
      EXPECT_FALSE(sent->framed);
    } else if (keep) {
      EXPECT_FALSE(keep->try_recv().has_value()) << c.name;
    }
  }
}

TEST_F(ScriptImportTest, ReplyWritingFailuresEndTheRun) {
  const std::string no_alloc = R"((module
    (import "vumo" "new_id" (func $new_id (result i64)))
    (import "vumo" "log" (func $log (param i32 i32)))
    (import "vumo" "sleep" (func $sleep (param i64)))
    (memory (export "memory") 1)
    (func (export "helper") (param i32) (result i32) (i32.const 0))
    (func (export "run") (param i32 i32 i32 i32) (result i64)
      (call $log (i32.const 0) (i32.const 2)) (call $sleep (i64.const -5)) (drop (call $new_id)) (i64.const 0))))";
  // Without alloc the run cannot even start; log and sleep would have worked.
  EXPECT_EQ(run(no_alloc).text.rfind("guest exports no 'alloc': ", 0), 0u);

  // An alloc that gives -1 to the reply (the run's own buffers come first).
  const std::string bad_reply_alloc = guest(kImports, R"(
    (global $calls (mut i32) (i32.const 0))
    (func (export "alloc") (param i32) (result i32)
      (global.set $calls (i32.add (global.get $calls) (i32.const 1)))
      (if (result i32) (i32.gt_u (global.get $calls) (i32.const 2)) (then (i32.const -1)) (else (i32.const 4096))))
    )" + run_func("(drop (call $new_id)) " + ok_done()));
  std::string wat = bad_reply_alloc;
  hide_default_alloc(wat);
  const auto report = run(wat);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.text, "script trapped: out of bounds memory access");

  // An alloc that spins runs the reply into the fuel limit.
  std::string spinning = guest(kImports, R"(
    (global $calls (mut i32) (i32.const 0))
    (func (export "alloc") (param i32) (result i32)
      (global.set $calls (i32.add (global.get $calls) (i32.const 1)))
      (if (i32.gt_u (global.get $calls) (i32.const 2)) (then (loop $l (br $l))))
      (i32.const 4096))
    )" + run_func("(drop (call $new_id)) " + ok_done()));
  hide_default_alloc(spinning);
  const auto spun = run(spinning);
  EXPECT_FALSE(spun.ok);
  EXPECT_EQ(spun.text, "fuel exhausted (budget 1000000)");
  EXPECT_EQ(spun.fuel_used, 1'000'000u);
}

TEST_F(ScriptImportTest, TheSixteenImportsAreAllLinked) {
  std::string imports;
  for (const char* name : {"data_read", "graph_put", "graph_relate", "graph_query", "llm", "env_get", "http_fetch",
                           "lab_subject", "fire", "lab_verdict"}) {
    imports += fmt::format(R"((import "vumo" "{}" (func (param i32 i32) (result i64))))", name);
  }
  for (const char* name : {"data_write", "graph_create", "prompt_send"}) {
    imports += fmt::format(R"((import "vumo" "{}" (func (param i32 i32 i32 i32) (result i64))))", name);
  }
  imports += R"((import "vumo" "new_id" (func (result i64))) (import "vumo" "log" (func (param i32 i32)))
                (import "vumo" "sleep" (func (param i64))))";
  const auto report = run(guest(imports, run_func(ok_done())));
  EXPECT_TRUE(report.ok) << report.text;
}

}  // namespace
}  // namespace vumo::runtime::scripts
