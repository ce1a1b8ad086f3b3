#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "script_guest_support.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using test::compile_guest;
using test::guest;
using test::not_done;
using test::ok_done;
using test::run_func;

constexpr std::string_view kSleepImport = R"((import "vumo" "sleep" (func $sleep (param i64))))";
constexpr std::string_view kLogImport = R"((import "vumo" "log" (func $log (param i32 i32))))";

// Returns its input as its reply, so the input decides what the host judges.
const std::string kMirror = guest("", run_func("(call $pack (local.get $in) (local.get $n))"));

class ScriptRunTest : public ::testing::Test {
 protected:
  ScriptRunTest() : engine_(*wasm::Engine::create(wasm::EngineConfig{})) {
    std::tie(log_tx_, log_rx_) = base::make_channel<std::string>();
    limits_.deadline_ms = 10'000;
  }

  ScriptRunReport run(std::string_view wat, std::string input = "", uint64_t fuel = 1'000'000) {
    ScriptRunRequest req;
    req.script_id = "s1";
    req.script_name = "Runner";
    req.corr_id = "corr-1";
    req.input = std::move(input);
    req.module = compile_guest(engine_, wat);
    req.fuel = fuel;
    return run_script(std::move(req), ScriptRunEnv{engine_, log_tx_, limits_, nullptr});
  }

  wasm::Engine engine_;
  ScriptLimits limits_;
  base::Sender<std::string> log_tx_;
  base::Receiver<std::string> log_rx_;
};

TEST_F(ScriptRunTest, TheGuestsReplyIsJudgedByItsOkMember) {
  struct Case {
    std::string reply;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {R"({"ok":true,"output":"hello"})", true, "hello"},
      {R"({"ok": true})", true, ""},
      {R"({"ok": true, "output": {"a": 1}})", true, ""},
      {R"({"ok": "true", "output": "x"})", false, "unknown script error"},
      {R"({"ok": false})", false, "unknown script error"},
      {R"({"ok": false, "error": 5})", false, "unknown script error"},
      {R"({"ok": false, "error": "boom"})", false, "boom"},
      {R"({"error": "no ok member"})", false, "no ok member"},
      {R"([1, 2])", false, "unknown script error"},
      {R"(42)", false, "unknown script error"},
  };
  for (const auto& c : cases) {
    const auto report = run(kMirror, c.reply);
    EXPECT_EQ(report.ok, c.ok) << c.reply;
    EXPECT_EQ(report.text, c.text) << c.reply;
    EXPECT_EQ(report.input_len, c.reply.size());
    EXPECT_GT(report.fuel_used, 0u);
  }
}

TEST_F(ScriptRunTest, TheReportCarriesTheRunsIds) {
  ScriptRunRequest req;
  req.script_id = "s9";
  req.script_name = "Nine";
  req.corr_id = "c9";
  req.reply_to = "agent-1";
  req.input = "héllo";
  req.module = compile_guest(engine_, guest("", run_func(ok_done())));
  const auto report = run_script(std::move(req), ScriptRunEnv{engine_, log_tx_, limits_, nullptr});
  EXPECT_EQ(report.script_id, "s9");
  EXPECT_EQ(report.script_name, "Nine");
  EXPECT_EQ(report.corr_id, "c9");
  EXPECT_EQ(report.reply_to, "agent-1");
  EXPECT_EQ(report.input_len, 6u);
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.text, "done");
}

TEST_F(ScriptRunTest, AnEmptyReplyIsNotJson) {
  const auto report = run(kMirror, "");
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.text.rfind("guest result is not JSON: ", 0), 0u) << report.text;
}

TEST_F(ScriptRunTest, EveryStepOfTheGuestInterfaceHasItsFailureText) {
  struct Case {
    const char* name;
    std::string wat;
    std::string text_prefix;
    bool fuel_used_zero;  // no guest code ran before the failure
  };
  const std::string alloc_minus_one = R"((module (memory (export "memory") 1)
      (func (export "alloc") (param i32) (result i32) (i32.const -1))
      (func (export "run") (param i32 i32 i32 i32) (result i64) (i64.const 0))))";
  const std::string alloc_at_end = R"((module (memory (export "memory") 1)
      (func (export "alloc") (param i32) (result i32) (i32.const 65535))
      (func (export "run") (param i32 i32 i32 i32) (result i64) (i64.const 0))))";
  const Case cases[] = {
      {"no memory",
       R"((module (func (export "alloc") (param i32) (result i32) (i32.const 0))
                  (func (export "run") (param i32 i32 i32 i32) (result i64) (i64.const 0))))",
       "guest exports no 'memory'", true},
      {"no alloc",
       R"((module (memory (export "memory") 1) (func (export "run") (param i32 i32 i32 i32) (result i64) (i64.const 0))))",
       "guest exports no 'alloc': ", true},
      {"run of the wrong type", guest("", R"((func (export "run") (param i32 i32) (result i64) (i64.const 0)))"),
       "guest exports no 'run': type mismatch", true},
      {"alloc answers -1", alloc_minus_one, "guest memory write failed: out of bounds memory access", false},
      {"input does not fit at alloc's address", alloc_at_end, "guest memory write failed: out of bounds memory access",
       false},
      {"unreachable", guest("", run_func("unreachable")), "script trapped: unreachable", false},
      {"result out of bounds", guest("", run_func("(i64.const 0x0000fff000000100)")), "guest result out of bounds",
       false},
      {"unknown import", guest(R"((import "vumo" "nope" (func)))", run_func(ok_done())),
       "instantiate failed: unknown import: vumo.nope", true},
      {"import from another module", guest(R"((import "env" "log" (func (param i32 i32))))", run_func(ok_done())),
       "instantiate failed: unknown import: env.log", true},
      {"import of the wrong type", guest(R"((import "vumo" "log" (func (param i32))))", run_func(ok_done())),
       "instantiate failed: import vumo.log has type", true},
      {"trap in the start function", guest("", "(func $s unreachable) (start $s) " + run_func(ok_done())),
       "instantiate failed: ", true},
  };
  for (const auto& c : cases) {
    const auto report = run(c.wat, "abc");
    EXPECT_FALSE(report.ok) << c.name;
    EXPECT_EQ(report.text.rfind(c.text_prefix, 0), 0u) << c.name << ": " << report.text;
    if (c.fuel_used_zero) {
      EXPECT_EQ(report.fuel_used, 0u) << c.name;
    } else {
      EXPECT_GT(report.fuel_used, 0u) << c.name;
    }
  }
}

TEST_F(ScriptRunTest, AnEndlessLoopSpendsTheWholeBudget) {
  const auto report = run(guest("", run_func("(loop $l (br $l)) (i64.const 0)")), "", 2'000'000);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.text, "fuel exhausted (budget 2000000)");
  EXPECT_EQ(report.fuel_used, 2'000'000u);
}

TEST_F(ScriptRunTest, AZeroBudgetFailsTheFirstAllocWithNothingUsed) {
  const auto report = run(guest("", run_func(ok_done())), "", 0);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.text, "guest alloc failed: all fuel consumed");
  EXPECT_EQ(report.fuel_used, 0u);
}

TEST_F(ScriptRunTest, DescribeRunErrorRecognisesFuelByKindAndByText) {
  struct Case {
    wasm::Trap trap;
    std::string text;
  };
  const Case cases[] = {
      {{wasm::TrapKind::OutOfFuel, "anything"}, "fuel exhausted (budget 9)"},
      {{wasm::TrapKind::Trap, "host: all fuel consumed"}, "fuel exhausted (budget 9)"},
      {{wasm::TrapKind::Trap, "unreachable executed"}, "script trapped: unreachable executed"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_run_error(c.trap, 9), c.text);
}

TEST_F(ScriptRunTest, TheDeadlineEndsAComputingAndASleepingGuest) {
  limits_.deadline_ms = 100;
  limits_.fuel_slice = 10'000;
  const std::string spinning = guest("", run_func("(loop $l (br $l)) (i64.const 0)"));
  const std::string sleeping =
      guest(kSleepImport, run_func("(loop $l (call $sleep (i64.const 30000)) (br $l)) (i64.const 0)"));
  for (const auto& wat : {spinning, sleeping}) {
    const auto report = run(wat, "", UINT64_MAX);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.text, "script deadline exceeded (100 ms)");
  }
  // Sleeping in the start function is cut short as well.
  const std::string start_sleeps =
      guest(kSleepImport, "(func $s (call $sleep (i64.const 30000))) (start $s) " + run_func(ok_done()));
  EXPECT_EQ(run(start_sleeps).text, "script deadline exceeded (100 ms)");
}

TEST_F(ScriptRunTest, MemoryGrowsUpToTheCapAndNoFurther) {
  limits_.memory_mb = 16;  // 256 pages
  const std::string grows = guest(
      "",
      run_func("(block $full (loop $more (br_if $full (i32.eq (memory.grow (i32.const 1)) (i32.const -1))) (br $more)))"
               "(if (result i64) (i32.eq (memory.size) (i32.const 256)) (then " +
               ok_done() + ") (else " + not_done() + "))"));
  const auto report = run(grows);
  EXPECT_TRUE(report.ok) << report.text;

  const auto big = run(guest("", run_func(ok_done()), 257));
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.text, "instantiate failed: memory of 257 pages exceeds the limit of 256 pages");
  EXPECT_EQ(big.fuel_used, 0u);
}

TEST_F(ScriptRunTest, AGuestWithoutAModuleIsReportedAsSuch) {
  ScriptRunRequest req;
  req.script_id = "s1";
  req.input = "xy";
  const auto report = run_script(std::move(req), ScriptRunEnv{engine_, log_tx_, limits_, nullptr});
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.text, "no wasm module attached");
  EXPECT_EQ(report.input_len, 2u);
}

// ---- The runtime: engine choice, threads and capacity ----

ScriptRunRequest request_for(const wasm::Module& module, std::string id) {
  ScriptRunRequest req;
  req.script_id = id;
  req.script_name = id;
  req.corr_id = "corr-" + id;
  req.module = module;
  req.fuel = 1'000'000;
  return req;
}

std::vector<ScriptRunReport> wait_reports(ScriptRuntime& rt, size_t n) {
  std::vector<ScriptRunReport> out;
  while (out.size() < n) {
    auto r = rt.results_rx.recv_for(std::chrono::seconds(30));
    if (!r) break;
    out.push_back(std::move(*r));
  }
  return out;
}

TEST(ScriptRuntimeTest, AnEngineWithoutFuelIsLoggedAndEveryRunFailsAtItsFuelStep) {
  std::vector<std::string> lines;
  std::mutex mu;
  base::Log log([&](const base::LogRecord& r) {
    std::lock_guard lk(mu);
    lines.push_back(base::log_line(r));
  });
  ScriptRuntimeOptions options;
  options.log = log;
  options.engine_factory = [](const wasm::EngineConfig& c) -> base::Result<wasm::Engine> {
    if (c.consume_fuel) return base::Err("fuel unsupported here");
    return wasm::Engine::create(c);
  };
  auto rt = ScriptRuntime::create(std::move(options));
  ASSERT_TRUE(rt.ok()) << rt.error();
  EXPECT_FALSE((*rt)->engine.consumes_fuel());
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[engine] ", 0), 0u);
    EXPECT_NE(lines[0].find("fuel unsupported here"), std::string::npos);
  }
  const auto module = test::compile_guest((*rt)->engine, guest("", run_func(ok_done())));
  (*rt)->spawn(request_for(module, "s1"));
  auto reports = wait_reports(**rt, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].text, "set_fuel failed: fuel is not enabled in this engine");
  EXPECT_EQ(reports[0].fuel_used, 0u);

  ScriptRuntimeOptions none;
  none.log = base::Log::discard();
  none.engine_factory = [](const wasm::EngineConfig&) -> base::Result<wasm::Engine> { return base::Err("no"); };
  EXPECT_FALSE(ScriptRuntime::create(std::move(none)).ok());
}

TEST(ScriptRuntimeTest, RunsBeyondTheCapWaitInOrderAndBeyondTheQueueAreRefused) {
  ScriptRuntimeOptions options;
  options.log = base::Log::discard();
  options.limits.max_runs = 1;
  options.limits.max_waiting = 3;
  auto rt = ScriptRuntime::create(std::move(options));
  ASSERT_TRUE(rt.ok());
  // The first run holds the only thread until the test has queued the rest.
  const auto blocker =
      test::compile_guest((*rt)->engine, guest(kSleepImport, run_func("(call $sleep (i64.const 1000)) " + ok_done())));
  const auto logger = test::compile_guest(
      (*rt)->engine, guest(kLogImport, run_func("(call $log (local.get $in) (local.get $n)) " + ok_done())));
  (*rt)->spawn(request_for(blocker, "first"));
  for (const char* id : {"a", "b", "c", "d"}) {
    auto req = request_for(logger, id);
    req.input = id;
    (*rt)->spawn(std::move(req));
  }
  auto reports = wait_reports(**rt, 5);
  ASSERT_EQ(reports.size(), 5u);
  int refused = 0;
  for (const auto& r : reports) {
    if (r.text == "script runs over capacity") {
      ++refused;
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.script_id, "d");
      EXPECT_EQ(r.corr_id, "corr-d");
    } else {
      EXPECT_TRUE(r.ok) << r.script_id << ": " << r.text;
    }
  }
  EXPECT_EQ(refused, 1);
  const auto lines = (*rt)->log_rx.drain();
  EXPECT_EQ(lines, (std::vector<std::string>{"[script a] a", "[script b] b", "[script c] c"}));
}

TEST(ScriptRuntimeTest, ModulesAreCompiledOnceAndCachedByTheirHash) {
  ScriptRuntimeOptions options;
  options.log = base::Log::discard();
  auto rt = ScriptRuntime::create(std::move(options));
  ASSERT_TRUE(rt.ok());
  const auto bytes = *wasm::wat_to_wasm(guest("", run_func(ok_done())));
  auto first = (*rt)->compile_cached(bytes);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->module_id.size(), 64u);
  auto again = (*rt)->compile_cached(bytes);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->module_id, first->module_id);
  EXPECT_EQ((*rt)->modules.size(), 1u);

  auto bad = (*rt)->compile_cached("not wasm");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ((*rt)->modules.size(), 1u);

  // The cached module runs like a fresh one.
  (*rt)->spawn(request_for(again->module, "s1"));
  auto reports = wait_reports(**rt, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].ok) << reports[0].text;
}

TEST(ScriptRuntimeTest, ARequestWithoutAModuleIsReportedAtOnce) {
  ScriptRuntimeOptions options;
  options.log = base::Log::discard();
  auto rt = ScriptRuntime::create(std::move(options));
  ASSERT_TRUE(rt.ok());
  ScriptRunRequest req;
  req.script_id = "s1";
  req.reply_to = "agent";
  req.input = "abc";
  (*rt)->spawn(std::move(req));
  auto r = (*rt)->results_rx.try_recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, "no wasm module attached");
  EXPECT_EQ(r->reply_to, "agent");
  EXPECT_EQ(r->input_len, 3u);
}

TEST(ScriptRuntimeTest, RunsSleepSideBySideAndDestructionEndsSleepers) {
  ScriptRuntimeOptions options;
  options.log = base::Log::discard();
  options.limits.max_runs = 4;
  auto rt = ScriptRuntime::create(std::move(options));
  ASSERT_TRUE(rt.ok());
  // Each run waits until all four have logged, which only happens when they
  // hold a thread each; a run that is not reached never logs.
  const auto sleeper = test::compile_guest(
      (*rt)->engine,
      guest(std::string(kLogImport) + std::string(kSleepImport),
            run_func("(call $log (local.get $in) (local.get $n)) (call $sleep (i64.const 30000)) " + ok_done())));
  for (const char* id : {"a", "b", "c", "d"}) {
    auto req = request_for(sleeper, id);
    req.input = id;
    (*rt)->spawn(std::move(req));
  }
  size_t logged = 0;
  while (logged < 4) {
    auto line = (*rt)->log_rx.recv_for(std::chrono::seconds(30));
    ASSERT_TRUE(line.has_value());
    ++logged;
  }
  // Destruction stops the sleepers instead of waiting out their 30 seconds.
  const auto before = std::chrono::steady_clock::now();
  rt->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// Each run thread holds an engine of its own; 24 runs sleeping at once each
// get one and all finish.
TEST(ScriptRuntimeTest, TwentyFourSleepingRunsFinishSideBySide) {
  ScriptRuntimeOptions options;
  options.log = base::Log::discard();
  options.limits.max_runs = 24;
  auto rt = ScriptRuntime::create(std::move(options));
  ASSERT_TRUE(rt.ok());
  const auto sleeper =
      test::compile_guest((*rt)->engine, guest(kSleepImport, run_func("(call $sleep (i64.const 300)) " + ok_done())));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 24; ++i) (*rt)->spawn(request_for(sleeper, fmt::format("s{}", i)));
  const auto reports = wait_reports(**rt, 24);
  ASSERT_EQ(reports.size(), 24u);
  for (const auto& r : reports) EXPECT_TRUE(r.ok) << r.script_id << ": " << r.text;
  // One after another they would take 7.2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

}  // namespace
}  // namespace vumo::runtime::scripts
