// The caps on what a script's imports add to the chain and the log: past a
// run's cap a secret read, data write or model call still works but is only
// counted, an emitting import is refused, and the per-minute allowance of a
// script node is shared by its runs until its window ends.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "script_fake_store.hpp"
#include "script_guest_support.hpp"
#include "wat_output_guest.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using nlohmann::json;
using test::compile_guest;
using test::FakeStore;

// Calls `import` `times` times with the input (a two-text import gets the
// input up to its first line break and the rest), then logs the last reply.
std::string repeat_guest(std::string_view import, int times, bool two_texts) {
  const std::string sig = two_texts ? "(param i32 i32 i32 i32)" : "(param i32 i32)";
  const std::string args = two_texts
                               ? "(local.get $in) (local.get $k) (i32.add (i32.add (local.get $in) (local.get $k)) "
                                 "(i32.const 1)) (i32.sub (i32.sub (local.get $n) (local.get $k)) (i32.const 1))"
                               : "(local.get $in) (local.get $n)";
  const std::string imports = fmt::format(R"((import "vumo" "{0}" (func ${0} {1} (result i64))))", import, sig);
  const std::string body = fmt::format(R"(
      (block $found (loop $scan
        (br_if $found (i32.ge_u (local.get $k) (local.get $n)))
        (br_if $found (i32.eq (i32.load8_u (i32.add (local.get $in) (local.get $k))) (i32.const 10)))
        (local.set $k (i32.add (local.get $k) (i32.const 1)))
        (br $scan)))
      (block $done (loop $again
        (br_if $done (i32.ge_s (local.get $i) (i32.const {})))
        (local.set $r (call ${} {}))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $again)))
      (call $log_reply (local.get $r))
      (call $out (i32.const 0) (i32.const 0)))",
                                       times, import, args);
  return vumo::testing::output_guest({imports, body, "(local $k i32) (local $i i32) (local $r i64)", "", 4});
}

class ScriptRecordCapsTest : public ::testing::Test {
 protected:
  ScriptRecordCapsTest() : rt_(std::move(*ScriptRuntime::create(ScriptRuntimeOptions{}))) {
    std::tie(log_tx_, log_rx_) = base::make_channel<std::string>();
    std::tie(audit_tx_, audit_rx_) = base::make_channel<wires::SecretAuditNotice>();
    std::tie(write_tx_, write_rx_) = base::make_channel<wires::DataWriteNotice>();
    std::tie(prompt_tx_, prompt_rx_) = base::make_channel<wires::InboundPrompt>();
    fake_->secrets["KEYS/token"] = "tok-123456";
    fake_->secrets["KEYS/api_key"] = "sk-test-0123456789";
  }

  struct Run {
    ScriptRunReport report;
    std::string last_reply;
  };
  Run run(const std::string& wat, std::string input, std::shared_ptr<ScriptRecordLedger> ledger = nullptr) {
    ScriptRunRequest req;
    req.script_id = "s1";
    req.script_name = "Loop";
    req.corr_id = "corr-1";
    req.input = std::move(input);
    req.module = compile_guest(rt_->engine, wat);
    req.grants.vaults = {"keys"};
    req.grants.data_prefixes = {"notes"};
    req.grants.loop_ids = {"L1"};
    req.grants.prompt_targets = {"Planner"};
    req.model = "claude-haiku-4-5";
    req.model_caller = model_;
    req.store = fake_;
    req.secret_audit_tx = audit_tx_;
    req.data_write_tx = write_tx_;
    req.inbound_tx = prompt_tx_;
    req.fire_tx = rt_->fire_tx;
    req.verdict_tx = rt_->verdict_tx;
    req.llm_calls_tx = rt_->llm_calls_tx;
    req.fuel = 200'000'000;
    Run out{run_script(std::move(req), ScriptRunEnv{rt_->engine, log_tx_, ScriptLimits{}, nullptr, std::move(ledger)}),
            ""};
    auto lines = log_rx_.drain();
    if (!lines.empty()) out.last_reply = lines.back().substr(std::string("[script Loop] ").size());
    return out;
  }
  static size_t index(ScriptRecord kind) { return static_cast<size_t>(kind); }

  struct FakeModel : ModelCaller {
    base::Result<std::string> complete(std::string_view, std::string_view, std::string_view) override {
      return std::string("pong");
    }
  };

  std::unique_ptr<ScriptRuntime> rt_;
  std::shared_ptr<FakeStore> fake_ = std::make_shared<FakeStore>();
  std::shared_ptr<ModelCaller> model_ = std::make_shared<FakeModel>();
  base::Sender<std::string> log_tx_;
  base::Receiver<std::string> log_rx_;
  base::Sender<wires::SecretAuditNotice> audit_tx_;
  base::Receiver<wires::SecretAuditNotice> audit_rx_;
  base::Sender<wires::DataWriteNotice> write_tx_;
  base::Receiver<wires::DataWriteNotice> write_rx_;
  base::Sender<wires::InboundPrompt> prompt_tx_;
  base::Receiver<wires::InboundPrompt> prompt_rx_;
};

TEST_F(ScriptRecordCapsTest, PastARunsCapRecordsAreCountedOrTheImportRefused) {
  const ScriptRecordCaps caps;
  const auto cap = [&](ScriptRecord k) { return static_cast<int>(caps.per_run[index(k)]); };
  struct Case {
    const char* import;
    bool two_texts;
    std::string input;
    int times;
    // What reached the world one by one, and what the report counted.
    size_t audits, writes, unrecorded_writes, model_reports, fires, prompts;
    ScriptRecordCounts unrecorded;
    std::string last_reply;
  };
  const int secrets = cap(ScriptRecord::kSecretRead), writes = cap(ScriptRecord::kDataWrite);
  const int calls = cap(ScriptRecord::kModelCall), events = cap(ScriptRecord::kEvent);
  const Case cases[] = {
      {"env_get",
       false,
       "token",
       secrets + 9,
       size_t(secrets),
       0,
       0,
       0,
       0,
       0,
       {9, 0, 0, 0, 0},
       R"({"ok":true,"value":"***"})"},
      {"data_write",
       true,
       "notes/a\nhello",
       writes + 4,
       0,
       size_t(writes + 4),
       4,
       0,
       0,
       0,
       {0, 4, 0, 0, 0},
       R"({"ok":true})"},
      // Every model call reads the vault's key, so its audit caps first.
      {"llm",
       false,
       "ping",
       calls + 2,
       size_t(secrets),
       0,
       0,
       size_t(calls),
       0,
       0,
       {uint64_t(calls + 2 - secrets), 0, 2, 0, 0},
       R"({"completion":"pong","ok":true})"},
      {"fire",
       false,
       R"({"loop_id":"L1"})",
       events + 3,
       0,
       0,
       0,
       0,
       size_t(events),
       0,
       {0, 0, 0, 0, 3},
       json{{"error", fmt::format("fire refused: this run reached its cap of {} events", events)}, {"ok", false}}
           .dump()},
      {"prompt_send",
       true,
       "Planner\nwake up",
       events + 1,
       0,
       0,
       0,
       0,
       0,
       size_t(events),
       {0, 0, 0, 0, 1},
       json{{"error", fmt::format("prompt_send refused: this run reached its cap of {} events", events)}, {"ok", false}}
           .dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.import);
    const Run r = run(repeat_guest(c.import, c.times, c.two_texts), c.input);
    ASSERT_TRUE(r.report.ok) << r.report.text;
    EXPECT_EQ(r.last_reply, c.last_reply);
    EXPECT_EQ(r.report.unrecorded, c.unrecorded);
    EXPECT_EQ(audit_rx_.drain().size(), c.audits);
    const auto notices = write_rx_.drain();
    EXPECT_EQ(notices.size(), c.writes);
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [](const auto& n) { return n.unrecorded; }),
              static_cast<long>(c.unrecorded_writes));
    // The counted writes are the last ones: the first ones are recorded.
    if (!notices.empty()) {
      EXPECT_FALSE(notices.front().unrecorded);
    }
    EXPECT_EQ(rt_->llm_calls_rx.drain().size(), c.model_reports);
    EXPECT_EQ(take_script_fire_requests(*rt_).size(), c.fires);
    EXPECT_EQ(prompt_rx_.drain().size(), c.prompts);
  }
}

TEST_F(ScriptRecordCapsTest, AScriptsMinuteAllowanceIsSharedByItsRunsUntilItsWindowEnds) {
  auto now = std::chrono::steady_clock::now();
  ScriptRecordCounts per_minute = ScriptRecordCaps{}.per_minute;
  per_minute[index(ScriptRecord::kSecretRead)] = 40;
  auto ledger = std::make_shared<ScriptRecordLedger>(per_minute, [&] { return now; });
  const std::string guest = repeat_guest("env_get", 32, false);

  const struct {
    std::chrono::seconds later;
    size_t audits;
    uint64_t counted;
  } runs[] = {{std::chrono::seconds(0), 32, 0}, {std::chrono::seconds(59), 8, 24}, {std::chrono::seconds(2), 32, 0}};
  for (const auto& step : runs) {
    now += step.later;
    const Run r = run(guest, "token", ledger);
    ASSERT_TRUE(r.report.ok) << r.report.text;
    EXPECT_EQ(audit_rx_.drain().size(), step.audits);
    EXPECT_EQ(r.report.unrecorded[index(ScriptRecord::kSecretRead)], step.counted);
  }
  ScriptRecordCounts counted{24, 3, 0, 1, 2};
  EXPECT_EQ(describe_unrecorded(counted),
            "24 further secret reads, 3 further data writes, 1 further log lines, 2 events refused");
  EXPECT_EQ(unrecorded_json(counted),
            json({{"data_writes", 3}, {"log_lines", 1}, {"refused_events", 2}, {"secret_reads", 24}}));
  EXPECT_EQ(describe_unrecorded({}), "");
}

}  // namespace
}  // namespace vumo::runtime::scripts
