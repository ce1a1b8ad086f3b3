#include "vumo/wasm/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace vumo::wasm {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const FuncSig kVoidToI32{{}, {ValType::I32}};
const FuncSig kI32ToI32{{ValType::I32}, {ValType::I32}};
const FuncSig kVoidToVoid{{}, {}};

Module compile_wat(const Engine& engine, std::string_view wat) {
  auto bytes = wat_to_wasm(wat);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error());
  auto module = engine.compile(bytes.ok() ? *bytes : std::string());
  EXPECT_TRUE(module.ok()) << (module.ok() ? "" : module.error());
  return module.ok() ? *module : Module{};
}

// Every test runs on both engines; the interpreter is the reference.
EngineKind g_kind = EngineKind::Interpreter;

class WasmEngineTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override { g_kind = GetParam(); }
};

std::string engine_name(const ::testing::TestParamInfo<EngineKind>& info) {
  return info.param == EngineKind::V8 ? "V8" : "Interpreter";
}

std::vector<EngineKind> engine_kinds() {
  std::vector<EngineKind> kinds{EngineKind::Interpreter};
  if (v8_available()) kinds.push_back(EngineKind::V8);
  return kinds;
}

Engine fuel_engine() { return *Engine::create(EngineConfig{true, g_kind}); }
Engine fuelless_engine() { return *Engine::create(EngineConfig{false, g_kind}); }

using WasmBoundsTest = WasmEngineTest;
using WasmCompileTest = WasmEngineTest;
using WasmFuelTest = WasmEngineTest;
using WasmLinkTest = WasmEngineTest;
using WasmTextTest = WasmEngineTest;

// Counts down from the argument in a loop; returns 7.
constexpr std::string_view kCountdown = R"((module
  (func (export "count") (param $n i32) (result i32)
    (block $done
      (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
    (i32.const 7))
  (func (export "forever") (loop $l (br $l))))
)";

struct Run {
  std::unique_ptr<Store> store;
  Exports exports;
};

Run instantiate(const Engine& engine, const Module& module, const Linker& linker, uint64_t fuel,
                StoreLimits limits = {}) {
  Run r{std::make_unique<Store>(engine, std::move(limits)), {}};
  EXPECT_TRUE(r.store->set_fuel(fuel).ok());
  auto inst = r.store->instantiate(module, linker);
  EXPECT_TRUE(inst.ok()) << (inst.ok() ? "" : inst.error());
  r.exports = r.store->exports();
  return r;
}

TEST_P(WasmCompileTest, RefusesBytesThatAreNotAValidModule) {
  const Engine engine = fuel_engine();
  EXPECT_FALSE(engine.compile("").ok());
  EXPECT_FALSE(engine.compile("not a module").ok());
  // A header alone is a valid empty module.
  EXPECT_TRUE(engine.compile(std::string("\0asm\1\0\0\0", 8)).ok());
  // Valid encoding, invalid body: the function promises an i32 and gives none.
  auto bad = std::string("\0asm\1\0\0\0", 8) + std::string("\x01\x05\x01\x60\x00\x01\x7f", 7) +
             std::string("\x03\x02\x01\x00", 4) + std::string("\x0a\x04\x01\x02\x00\x0b", 6);
  auto r = engine.compile(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST_P(WasmCompileTest, RefusesAModuleImportingTheMeterModule) {
  const Engine engine = fuel_engine();
  auto bytes = wat_to_wasm(R"((module (import "vumo_meter" "refill" (func (param i64 i64) (result i64)))))");
  ASSERT_TRUE(bytes.ok());
  EXPECT_FALSE(engine.compile(*bytes).ok());
  // Without fuel nothing is rewritten, so the name is not reserved.
  EXPECT_TRUE(fuelless_engine().compile(*bytes).ok());
}

TEST_P(WasmFuelTest, FuelUsedGrowsWithTheWorkAndIsTheSameInEverySliceSize) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, kCountdown);
  auto used = [&](int32_t n, uint64_t slice) {
    StoreLimits limits;
    limits.fuel_slice = slice;
    auto run = instantiate(engine, module, Linker{}, 1'000'000, limits);
    auto count = run.exports.func("count", kI32ToI32);
    EXPECT_TRUE(count.ok());
    auto out = count->call({Val::i32(n)});
    EXPECT_TRUE(out.ok());
    if (out.ok()) {
      EXPECT_EQ((*out)[0].as_i32(), 7);
    }
    return 1'000'000 - run.store->fuel_remaining();
  };
  const uint64_t none = used(0, 0);
  const uint64_t ten = used(10, 0);
  const uint64_t hundred = used(100, 0);
  EXPECT_GT(none, 0u);
  EXPECT_GT(ten, none);
  // Every iteration costs the same.
  EXPECT_EQ(hundred - none, 10 * (ten - none));
  for (uint64_t slice : {1u, 7u, 1000u}) EXPECT_EQ(used(100, slice), hundred) << slice;
}

// Fuel spent in a callee stays spent when the caller goes on charging after
// the call, whether the callee was reached directly, through the table or
// through the host; and a trap leaves the figure of the last charge. The
// figures are the meter's cost rule worked by hand: a block costs its own
// instructions (those of nested blocks included, a nested loop's excluded)
// plus one, charged on entry; `count`'s entry is 5, its loop 9 a turn.
TEST_P(WasmFuelTest, FuelUsedIsExactAcrossCallsAndTraps) {
  struct Case {
    const char* name;
    const char* call;     // before the loop
    const char* tail;     // after it
    uint64_t used_at_10;  // with the argument 10
  };
  // The callers' entries: 8 (9 with the table index), the callee's 14 + 9n,
  // their own loop 9 (n + 1).
  const Case cases[] = {
      {"count", "", "(i32.const 7)", 104},
      {"direct", "(drop (call $count (local.get $n)))", "(i32.const 7)", 211},
      {"indirect", "(drop (call_indirect (type $unary) (local.get $n) (i32.const 0)))", "(i32.const 7)", 212},
      {"host", "(drop (call $host_count (local.get $n)))", "(i32.const 7)", 211},
      {"trap", "(drop (call $count (local.get $n)))", "(unreachable)", 211},
  };
  std::string wat = R"((module
    (import "env" "count" (func $host_count (param i32) (result i32)))
    (type $unary (func (param i32) (result i32)))
    (table 1 funcref)
    (elem (i32.const 0) $count))";
  for (const Case& c : cases) {
    wat += std::string("\n(func $") + c.name + " (export \"" + c.name + "\") (param $n i32) (result i32) " + c.call +
           R"(
      (block $done
        (loop $next
          (br_if $done (i32.eqz (local.get $n)))
          (local.set $n (i32.sub (local.get $n) (i32.const 1)))
          (br $next)))
      )" + c.tail +
           ")";
  }
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, wat + ")");
  Linker linker;
  ASSERT_TRUE(linker
                  .define("env", "count", kI32ToI32,
                          [](Caller& c, const std::vector<Val>& a) -> CallResult<std::vector<Val>> {
                            return c.exports().func("count", kI32ToI32)->call(a);
                          })
                  .ok());
  struct Budget {
    uint64_t fuel;
    uint64_t slice;
  };
  // Small slices refill inside the loops; a budget past INT64_MAX is handed
  // over in parts.
  const Budget budgets[] = {{1'000'000, 0}, {1'000'000, 7}, {UINT64_MAX, 0}, {UINT64_MAX, 1000}};
  for (const Budget& b : budgets) {
    for (const Case& c : cases) {
      auto used = [&](int32_t n) {
        StoreLimits limits;
        limits.fuel_slice = b.slice;
        auto run = instantiate(engine, module, linker, b.fuel, limits);
        auto out = run.exports.func(c.name, kI32ToI32)->call({Val::i32(n)});
        const bool traps = std::string_view(c.tail) == "(unreachable)";
        EXPECT_EQ(out.ok(), !traps) << c.name;
        if (!out.ok()) {
          EXPECT_EQ(out.error().message, "unreachable executed") << c.name;
        }
        return b.fuel - run.store->fuel_remaining();
      };
      EXPECT_EQ(used(10), c.used_at_10) << c.name << " " << b.fuel << "/" << b.slice;
      const uint64_t turn = std::string_view(c.name) == "count" ? 9 : 18;
      EXPECT_EQ(used(110) - used(10), 100 * turn) << c.name << " " << b.fuel << "/" << b.slice;
    }
  }
}

TEST_P(WasmFuelTest, AnEndlessLoopRunsOutOfFuelWithNothingLeft) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, kCountdown);
  for (uint64_t slice : {0u, 100u}) {
    StoreLimits limits;
    limits.fuel_slice = slice;
    auto run = instantiate(engine, module, Linker{}, 20'000, limits);
    auto out = run.exports.func("forever", kVoidToVoid)->call({});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, TrapKind::OutOfFuel);
    EXPECT_EQ(out.error().message, kOutOfFuelMessage);
    EXPECT_EQ(run.store->fuel_remaining(), 0u);
    // The store stays spent: a second call fails the same way.
    auto again = run.exports.func("count", kI32ToI32)->call({Val::i32(0)});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, TrapKind::OutOfFuel);
  }
}

TEST_P(WasmFuelTest, AZeroBudgetStopsAtTheFirstInstruction) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module (func (export "f") (result i32) (i32.const 1))))");
  auto run = instantiate(engine, module, Linker{}, 0);
  auto out = run.exports.func("f", kVoidToI32)->call({});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, TrapKind::OutOfFuel);
  EXPECT_EQ(run.store->fuel_remaining(), 0u);
}

TEST_P(WasmFuelTest, RecursionIsChargedAtEveryEntry) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module
    (func $down (export "down") (param i32) (result i32)
      (if (result i32) (i32.eqz (local.get 0))
        (then (i32.const 0))
        (else (call $down (i32.sub (local.get 0) (i32.const 1)))))))
  )");
  auto run = instantiate(engine, module, Linker{}, 1'000);
  auto out = run.exports.func("down", kI32ToI32)->call({Val::i32(1'000'000)});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, TrapKind::OutOfFuel);
}

TEST_P(WasmFuelTest, AnEngineWithoutFuelRefusesFuelAndRunsUnmetered) {
  const Engine engine = fuelless_engine();
  EXPECT_FALSE(engine.consumes_fuel());
  const Module module = compile_wat(engine, kCountdown);
  Store store(engine, StoreLimits{});
  auto fuel = store.set_fuel(10);
  ASSERT_FALSE(fuel.ok());
  EXPECT_EQ(fuel.error(), "fuel is not enabled in this engine");
  EXPECT_FALSE(store.set_fuel_slice(10).ok());
  ASSERT_TRUE(store.instantiate(module, Linker{}).ok());
  auto out = store.exports().func("count", kI32ToI32)->call({Val::i32(1000)});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0].as_i32(), 7);
}

// The rewrite adds an imported function, so every defined function's index
// moves up by one: calls, table entries, ref.func, exports and the start
// function must all still reach the same function.
TEST_P(WasmFuelTest, FunctionReferencesSurviveTheRewrite) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module
    (import "env" "twice" (func $twice (param i32) (result i32)))
    (type $unary (func (param i32) (result i32)))
    (table 2 funcref)
    (elem (i32.const 0) $inc $dec)
    (global $started (mut i32) (i32.const 0))
    (global $fref funcref (ref.func $dec))
    (func $inc (param i32) (result i32) (i32.add (local.get 0) (i32.const 1)))
    (func $dec (param i32) (result i32) (i32.sub (local.get 0) (i32.const 1)))
    (func $start (global.set $started (i32.const 41)))
    (start $start)
    (func (export "direct") (param i32) (result i32) (call $twice (call $inc (local.get 0))))
    (func (export "indirect") (param i32) (param i32) (result i32)
      (call_indirect (type $unary) (local.get 0) (local.get 1)))
    (func (export "started") (result i32) (global.get $started))
    (func (export "tail") (param i32) (result i32) (call $dec (local.get 0))))
  )");
  Linker linker;
  ASSERT_TRUE(linker
                  .define("env", "twice", kI32ToI32,
                          [](Caller&, const std::vector<Val>& a) -> CallResult<std::vector<Val>> {
                            return std::vector<Val>{Val::i32(a[0].as_i32() * 2)};
                          })
                  .ok());
  auto run = instantiate(engine, module, linker, 1'000'000);
  EXPECT_EQ((*run.exports.func("direct", kI32ToI32)->call({Val::i32(4)}))[0].as_i32(), 10);
  const FuncSig two{{ValType::I32, ValType::I32}, {ValType::I32}};
  EXPECT_EQ((*run.exports.func("indirect", two)->call({Val::i32(10), Val::i32(0)}))[0].as_i32(), 11);
  EXPECT_EQ((*run.exports.func("indirect", two)->call({Val::i32(10), Val::i32(1)}))[0].as_i32(), 9);
  EXPECT_EQ((*run.exports.func("started", kVoidToI32)->call({}))[0].as_i32(), 41);
  EXPECT_EQ((*run.exports.func("tail", kI32ToI32)->call({Val::i32(3)}))[0].as_i32(), 2);
}

TEST_P(WasmBoundsTest, TheDeadlineEndsAComputingGuest) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, kCountdown);
  StoreLimits limits;
  limits.fuel_slice = 1000;
  limits.deadline = steady_clock::now() + milliseconds(50);
  limits.deadline_message = "too late";
  auto run = instantiate(engine, module, Linker{}, UINT64_MAX, limits);
  auto out = run.exports.func("forever", kVoidToVoid)->call({});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, TrapKind::Deadline);
  EXPECT_EQ(out.error().message, "too late");
  EXPECT_GT(run.store->fuel_remaining(), 0u);
}

TEST_P(WasmBoundsTest, AWaitIsCutShortByTheDeadlineAndByTheStop) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module
    (import "env" "wait" (func $wait))
    (func (export "f") (call $wait)))
  )");
  Linker linker;
  ASSERT_TRUE(linker
                  .define("env", "wait", kVoidToVoid,
                          [](Caller& c, const std::vector<Val>&) -> CallResult<std::vector<Val>> {
                            auto r = c.wait_until(steady_clock::now() + std::chrono::hours(1));
                            if (!r) return std::move(r).take_error();
                            return std::vector<Val>{};
                          })
                  .ok());

  StoreLimits limits;
  limits.deadline = steady_clock::now() + milliseconds(20);
  limits.deadline_message = "deadline";
  auto run = instantiate(engine, module, linker, 1000, limits);
  auto out = run.exports.func("f", kVoidToVoid)->call({});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, TrapKind::Deadline);
  EXPECT_EQ(out.error().message, "deadline");

  auto stop = std::make_shared<StopSignal>();
  StoreLimits stoppable;
  stoppable.stop = stop;
  auto run2 = instantiate(engine, module, linker, 1000, stoppable);
  std::thread stopper([&] {
    // Most likely while it runs; a stop that comes first ends it at its
    // first slice all the same.
    std::this_thread::sleep_for(milliseconds(20));
    stop->stop();
  });
  auto out2 = run2.exports.func("f", kVoidToVoid)->call({});
  stopper.join();
  ASSERT_FALSE(out2.ok());
  EXPECT_EQ(out2.error().kind, TrapKind::Stopped);
}

TEST_P(WasmBoundsTest, MemoryIsCappedPerStore) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module
    (memory (export "memory") 1)
    (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0))))
  )");
  StoreLimits limits;
  limits.max_memory_pages = 4;
  auto run = instantiate(engine, module, Linker{}, 1000, limits);
  auto grow = *run.exports.func("grow", kI32ToI32);
  EXPECT_EQ((*grow.call({Val::i32(3)}))[0].as_i32(), 1);
  EXPECT_EQ((*grow.call({Val::i32(1)}))[0].as_i32(), -1);
  EXPECT_EQ(run.exports.memory("memory")->size(), 4u * 65536);

  const Module big = compile_wat(engine, R"((module (memory 5)))");
  Store store(engine, limits);
  auto r = store.instantiate(big, Linker{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "memory of 5 pages exceeds the limit of 4 pages");
}

// A store's memory is its module's: zeroed and of the declared size, with
// the data segments in place, however the last run on this thread left the
// memory it had (V8 hands finished runs' memories on).
TEST_P(WasmBoundsTest, EveryStoreStartsWithAFreshMemory) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module
    (memory (export "memory") 2 8)
    (data (i32.const 16) "seed")
    (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0))))
  )");
  const std::string zeros(64, '\0');
  for (bool grew : {false, true, false}) {
    for (int round = 0; round < 3; ++round) {
      auto run = instantiate(engine, module, Linker{}, 1000);
      auto mem = *run.exports.memory("memory");
      ASSERT_EQ(mem.size(), 2u * 65536) << grew << "/" << round;
      EXPECT_EQ(*mem.read(16, 4), "seed");
      EXPECT_EQ(*mem.read(0, 16), zeros.substr(0, 16));
      EXPECT_EQ(*mem.read(65536, 64), zeros);
      EXPECT_EQ(*mem.read(2 * 65536 - 64, 64), zeros);
      ASSERT_TRUE(mem.write(0, "left by the last run").ok());
      ASSERT_TRUE(mem.write(65536, "secret").ok());
      if (grew) {
        EXPECT_EQ((*run.exports.func("grow", kI32ToI32)->call({Val::i32(1)}))[0].as_i32(), 2);
      }
    }
  }
}

TEST_P(WasmBoundsTest, MemoryViewsCheckEveryRange) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module (memory (export "memory") 1)))");
  auto run = instantiate(engine, module, Linker{}, 10);
  auto mem = *run.exports.memory("memory");
  EXPECT_TRUE(mem.write(65530, "abcdef").ok());
  EXPECT_EQ(*mem.read(65530, 6), "abcdef");
  EXPECT_EQ(*mem.read(65536, 0), "");
  struct Case {
    uint64_t offset, len;
  };
  for (Case c : {Case{65531, 6}, Case{65537, 0}, Case{UINT64_MAX, 2}, Case{1, UINT64_MAX}}) {
    auto r = mem.read(c.offset, c.len);
    ASSERT_FALSE(r.ok()) << c.offset << "+" << c.len;
    EXPECT_EQ(r.error(), "out of bounds memory access");
  }
  EXPECT_FALSE(mem.write(65535, "ab").ok());
}

TEST_P(WasmLinkTest, ImportsAndExportsAreCheckedByNameAndType) {
  const Engine engine = fuel_engine();
  const Module module = compile_wat(engine, R"((module
    (import "env" "f" (func (param i32)))
    (memory (export "mem") 1)
    (func (export "g") (result i64) (i64.const 5)))
  )");
  EXPECT_EQ(module.imports(), std::vector<std::string>{"env.f"});
  {
    Store store(engine, StoreLimits{});
    auto r = store.instantiate(module, Linker{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown import: env.f");
  }
  {
    Linker linker;
    ASSERT_TRUE(linker.define("env", "f", kI32ToI32, nullptr).ok());
    EXPECT_FALSE(linker.define("env", "f", kI32ToI32, nullptr).ok());
    Store store(engine, StoreLimits{});
    auto r = store.instantiate(module, linker);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "import env.f has type (i32) -> (), the host's is (i32) -> i32");
  }
  Linker linker;
  ASSERT_TRUE(linker.define("env", "f", FuncSig{{ValType::I32}, {}}, nullptr).ok());
  auto run = instantiate(engine, module, linker, 100);
  EXPECT_EQ(run.exports.func("nope", kVoidToI32).error().kind, ExportError::Kind::Missing);
  EXPECT_EQ(run.exports.func("mem", kVoidToI32).error().kind, ExportError::Kind::Missing);
  EXPECT_EQ(run.exports.memory("g").error().kind, ExportError::Kind::Missing);
  auto wrong = run.exports.func("g", kVoidToI32);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, ExportError::Kind::TypeMismatch);
  EXPECT_EQ(wrong.error().message, "type mismatch: expected () -> i32, found () -> i64");
  EXPECT_EQ((*run.exports.func("g", FuncSig{{}, {ValType::I64}})->call({}))[0].as_i64(), 5);
}

TEST_P(WasmLinkTest, HostFunctionsSeeTheCallerAndTheirErrorsTrapTheGuest) {
  const Engine engine = fuel_engine();
  // "echo" asks the host to copy the guest's text through the guest's own
  // allocator; "fail" makes the host refuse.
  const Module module = compile_wat(engine, R"((module
    (import "env" "copy" (func $copy (param i32 i32) (result i32)))
    (import "env" "fail" (func $fail))
    (memory (export "memory") 1)
    (global $next (mut i32) (i32.const 1024))
    (data (i32.const 0) "hello")
    (func (export "alloc") (param i32) (result i32)
      (global.get $next)
      (global.set $next (i32.add (global.get $next) (local.get 0))))
    (func (export "echo") (result i32) (call $copy (i32.const 0) (i32.const 5)))
    (func (export "fail") (call $fail)))
  )");
  Linker linker;
  ASSERT_TRUE(linker
                  .define("env", "copy", FuncSig{{ValType::I32, ValType::I32}, {ValType::I32}},
                          [](Caller& c, const std::vector<Val>& a) -> CallResult<std::vector<Val>> {
                            auto mem = c.exports().memory("memory");
                            auto text = mem->read(a[0].bits, a[1].bits);
                            auto alloc = c.exports().func("alloc", kI32ToI32);
                            auto at = alloc->call({Val::i32(5)});
                            if (!at) return std::move(at).take_error();
                            (void)mem->write((*at)[0].bits, *text);
                            return std::vector<Val>{(*at)[0]};
                          })
                  .ok());
  ASSERT_TRUE(linker
                  .define("env", "fail", kVoidToVoid,
                          [](Caller&, const std::vector<Val>&) -> CallResult<std::vector<Val>> {
                            return Trap{TrapKind::Trap, "refused by the host"};
                          })
                  .ok());
  auto run = instantiate(engine, module, linker, 100'000);
  auto at = run.exports.func("echo", kVoidToI32)->call({});
  ASSERT_TRUE(at.ok());
  EXPECT_EQ((*at)[0].as_i32(), 1024);
  EXPECT_EQ(*run.exports.memory("memory")->read(1024, 5), "hello");
  auto failed = run.exports.func("fail", kVoidToVoid)->call({});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, TrapKind::Trap);
  EXPECT_EQ(failed.error().message, "refused by the host");
}

TEST_P(WasmLinkTest, HostAndGuestCallsCannotNestWithoutBound) {
  const Engine engine = fuel_engine();
  // The guest's export calls the host, which calls the export again.
  const Module module = compile_wat(engine, R"((module
    (import "env" "again" (func $again))
    (func (export "f") (call $again)))
  )");
  Linker linker;
  ASSERT_TRUE(linker
                  .define("env", "again", kVoidToVoid,
                          [](Caller& c, const std::vector<Val>&) -> CallResult<std::vector<Val>> {
                            auto r = c.exports().func("f", kVoidToVoid)->call({});
                            if (!r) return std::move(r).take_error();
                            return std::vector<Val>{};
                          })
                  .ok());
  auto run = instantiate(engine, module, linker, 1'000'000);
  auto out = run.exports.func("f", kVoidToVoid)->call({});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, "host and guest calls nest too deeply");
}

TEST_P(WasmLinkTest, AStartFunctionRunsUnderFuelAndItsTrapFailsInstantiation) {
  const Engine engine = fuel_engine();
  const Module endless = compile_wat(engine, R"((module (func $s (loop $l (br $l))) (start $s)))");
  Store store(engine, StoreLimits{});
  ASSERT_TRUE(store.set_fuel(1000).ok());
  auto r = store.instantiate(endless, Linker{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kOutOfFuelMessage);

  const Module trapping = compile_wat(engine, R"((module (func $s unreachable) (start $s)))");
  Store store2(engine, StoreLimits{});
  ASSERT_TRUE(store2.set_fuel(1000).ok());
  auto r2 = store2.instantiate(trapping, Linker{});
  ASSERT_FALSE(r2.ok());
  EXPECT_NE(r2.error().find("unreachable"), std::string::npos) << r2.error();
}

// The interpreter's trap texts are the ones callers know; V8's traps are
// mapped onto them. V8 gives no access details, so only the interpreter's
// text before its first ':' is compared.
TEST(WasmEngineCompareTest, TrapsGiveTheInterpretersTexts) {
  if (!v8_available()) GTEST_SKIP() << "no V8 in this build";
  const std::string wat = R"((module
    (type $v (func))
    (table 2 funcref)
    (elem (i32.const 0) $unary)
    (memory 1)
    (func $unary (param i32))
    (func (export "unreachable") unreachable)
    (func (export "load") (drop (i32.load (i32.const 65534))))
    (func (export "div") (drop (i32.div_s (i32.const 1) (i32.const 0))))
    (func (export "rem") (drop (i64.rem_u (i64.const 1) (i64.const 0))))
    (func (export "overflow") (drop (i32.div_s (i32.const 0x80000000) (i32.const -1))))
    (func (export "trunc") (drop (i32.trunc_f32_s (f32.const 3e9))))
    (func (export "sig") (call_indirect (type $v) (i32.const 0)))
    (func (export "table") (call_indirect (type $v) (i32.const 5)))
    (func $deep (export "deep") (call $deep)))
  )";
  auto texts = [&](EngineKind kind) {
    const Engine engine = *Engine::create(EngineConfig{true, kind});
    g_kind = kind;
    const Module module = compile_wat(engine, wat);
    std::vector<std::string> out;
    for (const char* name : {"unreachable", "load", "div", "rem", "overflow", "trunc", "sig", "table", "deep"}) {
      auto run = instantiate(engine, module, Linker{}, UINT64_MAX);
      auto r = run.exports.func(name, kVoidToVoid)->call({});
      EXPECT_FALSE(r.ok()) << name;
      out.push_back(r.ok() ? std::string("no trap") : r.error().message);
      if (!r.ok()) {
        EXPECT_EQ(r.error().kind, TrapKind::Trap) << name;
      }
    }
    return out;
  };
  const auto reference = texts(EngineKind::Interpreter);
  const auto v8 = texts(EngineKind::V8);
  ASSERT_EQ(reference.size(), v8.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_EQ(reference[i].substr(0, reference[i].find(':')), v8[i]);
  }
}

// V8's guests hold their whole budget and trap once it is spent, the
// interpreter's ask for slices: at every budget around what a call needs,
// both must end the same way with the same fuel left, also when the call
// runs out inside a guest call made from a host function, or traps after
// spending.
TEST(WasmEngineCompareTest, BothEnginesRunOutOfFuelAtTheSameUnit) {
  if (!v8_available()) GTEST_SKIP() << "no V8 in this build";
  const std::string wat = R"((module
    (import "env" "again" (func $again (param i32) (result i32)))
    (memory 1)
    (func $count (export "count") (param $n i32) (result i32)
      (block $done (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (i32.store (i32.const 64) (i32.add (i32.load (i32.const 64)) (local.get $n)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
      (i32.load (i32.const 64)))
    (func $down (export "down") (param $n i32) (result i32)
      (if (result i32) (i32.eqz (local.get $n)) (then (i32.const 0))
        (else (call $down (i32.sub (local.get $n) (i32.const 1))))))
    (func (export "through_host") (param $n i32) (result i32) (call $again (local.get $n)))
    (func (export "then_trap") (param $n i32) (result i32) (drop (call $count (local.get $n))) (unreachable)))
  )";
  struct Outcome {
    bool ok = false;
    TrapKind kind = TrapKind::Trap;
    uint64_t left = 0;
    bool operator==(const Outcome&) const = default;
  };
  auto outcome = [&](EngineKind kind, const char* name, int32_t n, uint64_t fuel, uint64_t slice) {
    const Engine engine = *Engine::create(EngineConfig{true, kind});
    g_kind = kind;
    const Module module = compile_wat(engine, wat);
    Linker linker;
    EXPECT_TRUE(linker
                    .define("env", "again", kI32ToI32,
                            [](Caller& c, const std::vector<Val>& a) -> CallResult<std::vector<Val>> {
                              return c.exports().func("count", kI32ToI32)->call(a);
                            })
                    .ok());
    StoreLimits limits;
    limits.fuel_slice = slice;
    auto run = instantiate(engine, module, linker, fuel, limits);
    auto out = run.exports.func(name, kI32ToI32)->call({Val::i32(n)});
    return Outcome{out.ok(), out.ok() ? TrapKind::Trap : out.error().kind, run.store->fuel_remaining()};
  };
  for (const char* name : {"count", "down", "through_host", "then_trap"}) {
    // What the call needs, from a budget it cannot spend.
    const uint64_t needed = 1'000'000 - outcome(EngineKind::Interpreter, name, 20, 1'000'000, 0).left;
    for (uint64_t fuel : {needed - 9, needed - 1, needed, needed + 1}) {
      for (uint64_t slice : {0u, 5u}) {
        const Outcome reference = outcome(EngineKind::Interpreter, name, 20, fuel, slice);
        EXPECT_EQ(outcome(EngineKind::V8, name, 20, fuel, slice), reference)
            << name << " with " << fuel << "/" << slice;
        EXPECT_EQ(reference.kind == TrapKind::OutOfFuel, fuel < needed) << name << " with " << fuel;
      }
    }
  }
}

// Handed its whole budget at once (or running without fuel), a spinning
// guest meets no slice boundary: the watchdog ends it on time.
TEST_P(WasmBoundsTest, TheDeadlineAndTheStopEndAGuestBetweenSlices) {
  // The interpreter looks at both only at slice boundaries.
  if (GetParam() == EngineKind::Interpreter) GTEST_SKIP() << "the interpreter has no watchdog";
  for (bool fuel : {true, false}) {
    const Engine engine = fuel ? fuel_engine() : fuelless_engine();
    const Module module = compile_wat(engine, kCountdown);
    StoreLimits limits;
    limits.fuel_slice = 0;
    const auto deadline = steady_clock::now() + milliseconds(30);
    limits.deadline = deadline;
    limits.deadline_message = "too late";
    Store store(engine, limits);
    if (fuel) {
      ASSERT_TRUE(store.set_fuel(UINT64_MAX).ok());
    }
    ASSERT_TRUE(store.instantiate(module, Linker{}).ok());
    auto forever = *store.exports().func("forever", kVoidToVoid);
    auto out = forever.call({});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, TrapKind::Deadline);
    EXPECT_EQ(out.error().message, "too late");
    EXPECT_TRUE(store.deadline_hit());
    // The store is spent, but the thread's engine runs the next store at once.
    auto count = store.exports().func("count", kI32ToI32)->call({Val::i32(3)});
    EXPECT_FALSE(count.ok());
    Store next(engine, StoreLimits{});
    if (fuel) {
      ASSERT_TRUE(next.set_fuel(1'000'000).ok());
    }
    ASSERT_TRUE(next.instantiate(module, Linker{}).ok());
    auto again = next.exports().func("count", kI32ToI32)->call({Val::i32(3)});
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ((*again)[0].as_i32(), 7);

    auto stop = std::make_shared<StopSignal>();
    StoreLimits stoppable;
    stoppable.fuel_slice = 0;
    stoppable.stop = stop;
    Store stopped(engine, stoppable);
    if (fuel) {
      ASSERT_TRUE(stopped.set_fuel(UINT64_MAX).ok());
    }
    ASSERT_TRUE(stopped.instantiate(module, Linker{}).ok());
    std::thread stopper([&] {
      // Most likely while it runs; a stop that comes first ends it at its
      // first slice all the same.
      std::this_thread::sleep_for(milliseconds(20));
      stop->stop();
    });
    auto out2 = stopped.exports().func("forever", kVoidToVoid)->call({});
    stopper.join();
    ASSERT_FALSE(out2.ok());
    EXPECT_EQ(out2.error().kind, TrapKind::Stopped);
  }
}

TEST_P(WasmTextTest, ParsesTextAndReportsItsErrors) {
  EXPECT_TRUE(wat_to_wasm("(module)").ok());
  EXPECT_FALSE(wat_to_wasm("(module (func (i32.add)))").ok());
  EXPECT_FALSE(wat_to_wasm("(modul").ok());
}

INSTANTIATE_TEST_SUITE_P(Engines, WasmBoundsTest, ::testing::ValuesIn(engine_kinds()), engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, WasmCompileTest, ::testing::ValuesIn(engine_kinds()), engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, WasmFuelTest, ::testing::ValuesIn(engine_kinds()), engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, WasmLinkTest, ::testing::ValuesIn(engine_kinds()), engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, WasmTextTest, ::testing::ValuesIn(engine_kinds()), engine_name);

}  // namespace
}  // namespace vumo::wasm
