// Script host costs: a compute guest of about 50M fuel with the fuel handed
// out in slices (deadline checks) against all at once; a compute and a memory
// guest against the same .wasm on node's WebAssembly when node is installed
// (vs_node, for V8 and for the interpreter; warm calls, and each module's
// first call); the cost of one import call (a new_id loop against the bare
// loop), and the data imports against the same store calls made directly
// (data_read, graph_query).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace {

using namespace vumo;

// About 28 fuel units per iteration.
constexpr int kComputeIterations = 1'785'000;
constexpr int kHostCalls = 10'000;

// `round` makes the bytes of one module differ from another's (engines
// keep compiled code by the module's bytes), for first calls.
std::string guest_wat(std::string_view imports, std::string_view body, int round = 0) {
  return fmt::format(R"((module
  {}
  (memory (export "memory") 1)
  (global $round i32 (i32.const {}))
  (data (i32.const 0) "{{\"ok\":true,\"output\":\"done\"}}")
  (func (export "alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "run") (param i32 i32 i32 i32) (result i64)
    (local $i i32) (local $x i64)
    (local.set $x (i64.const 88172645463325252))
    {}
    (i64.const 27))))",
                     imports, round, body);
}

// The loop's value is stored at the end: a compiler that finds it unused
// drops the work (node's did, and ran the loop alone, 0.6 ms for 3.5).
std::string compute_wat(int round = 0) {
  return guest_wat("",
                   fmt::format(R"(
    (block $done (loop $l
      (br_if $done (i32.ge_u (local.get $i) (i32.const {})))
      (local.set $x (i64.xor (local.get $x) (i64.shl (local.get $x) (i64.const 13))))
      (local.set $x (i64.xor (local.get $x) (i64.shr_u (local.get $x) (i64.const 7))))
      (local.set $x (i64.xor (local.get $x) (i64.shl (local.get $x) (i64.const 17))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i64.store (i32.const 2048) (local.get $x)))",
                               kComputeIterations),
                   round);
}

std::string host_call_wat(bool call) {
  return guest_wat(R"((import "vumo" "new_id" (func $new_id (result i64))))",
                   fmt::format(R"(
    (block $done (loop $l
      (br_if $done (i32.ge_u (local.get $i) (i32.const {})))
      {}
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l))))",
                               kHostCalls, call ? "(drop (call $new_id))" : ""));
}

struct Harness {
  wasm::Engine engine;
  base::Sender<std::string> log_tx;
  base::Receiver<std::string> log_rx;
  explicit Harness(wasm::EngineKind kind = wasm::EngineKind::Default)
      : engine(*wasm::Engine::create(wasm::EngineConfig{true, kind})) {
    std::tie(log_tx, log_rx) = base::make_channel<std::string>();
  }

  runtime::scripts::ScriptRunReport run(const wasm::Module& module, uint64_t slice) {
    runtime::scripts::ScriptRunRequest req;
    req.script_id = "bench";
    req.script_name = "bench";
    req.module = module;
    req.fuel = UINT64_MAX / 2;
    runtime::scripts::ScriptLimits limits;
    limits.fuel_slice = slice;
    return runtime::scripts::run_script(std::move(req),
                                        runtime::scripts::ScriptRunEnv{engine, log_tx, limits, nullptr});
  }
};

void run_compute(benchmark::State& state, uint64_t slice) {
  Harness h;
  auto module = h.engine.compile(*wasm::wat_to_wasm(compute_wat()));
  uint64_t fuel = 0;
  for (auto _ : state) {
    auto report = h.run(*module, slice);
    if (!report.ok) state.SkipWithError(report.text.c_str());
    fuel = report.fuel_used;
  }
  state.counters["fuel"] = static_cast<double>(fuel);
}

void BM_compute_sliced(benchmark::State& state) { run_compute(state, 65'536); }
void BM_compute_unsliced(benchmark::State& state) { run_compute(state, 0); }
BENCHMARK(BM_compute_sliced)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_compute_unsliced)->Unit(benchmark::kMillisecond)->Iterations(3);

// A memory-bound guest: about 2M read-modify-writes of i64 words at
// pseudo-random places in 1 MiB.
constexpr int kMemoryIterations = 2'000'000;

std::string memory_wat(int round = 0) {
  return fmt::format(R"((module
  (memory (export "memory") 17)
  (global $round i32 (i32.const {}))
  (data (i32.const 0) "{{\"ok\":true,\"output\":\"done\"}}")
  (func (export "alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "run") (param i32 i32 i32 i32) (result i64)
    (local $i i32) (local $x i32) (local $a i32)
    (local.set $x (i32.const 2463534242))
    (block $done (loop $l
      (br_if $done (i32.ge_u (local.get $i) (i32.const {})))
      (local.set $x (i32.xor (local.get $x) (i32.shl (local.get $x) (i32.const 13))))
      (local.set $x (i32.xor (local.get $x) (i32.shr_u (local.get $x) (i32.const 17))))
      (local.set $x (i32.xor (local.get $x) (i32.shl (local.get $x) (i32.const 5))))
      (local.set $a (i32.add (i32.const 65536) (i32.and (local.get $x) (i32.const 0xffff8))))
      (i64.store (local.get $a) (i64.add (i64.load (local.get $a)) (i64.extend_i32_u (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i64.const 27))))",
                     round, kMemoryIterations);
}

// One node process kept for the whole benchmark: it instantiates the module
// once, then times one call of "run" for each line it reads, so its calls are
// as warm as the engine's and the two alternate. A line naming another
// module first compiles and instantiates that one (untimed) and times its
// first call.
class NodeRunner {
 public:
  explicit NodeRunner(const std::string& wasm_bytes) {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("vumo-script-bench-{}", ::getpid());
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "guest.wasm", std::ios::binary) << wasm_bytes;
    std::ofstream(dir_ / "run.js") << R"(
const fs = require('fs');
const load = (path) => new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(path)), {});
let inst = load(process.argv[2]);
const buf = Buffer.alloc(1);
let line = '';
while (fs.readSync(0, buf, 0, 1) === 1) {
  if (buf[0] !== 10) { line += String.fromCharCode(buf[0]); continue; }
  if (line !== 'x') inst = load(line);
  line = '';
  const t0 = process.hrtime.bigint();
  inst.exports.run(0, 0, 0, 0);
  fs.writeSync(1, String(process.hrtime.bigint() - t0) + '\n');
}
)";
    const std::string command = fmt::format("exec node {} {} <{} ", (dir_ / "run.js").string(),
                                            (dir_ / "guest.wasm").string(), (dir_ / "in").string());
    if (::mkfifo((dir_ / "in").c_str(), 0600) != 0) return;
    out_ = ::popen(command.c_str(), "r");
    in_ = std::fopen((dir_ / "in").c_str(), "w");
  }
  ~NodeRunner() {
    if (in_) std::fclose(in_);
    if (out_) ::pclose(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Nanoseconds of one call, or 0 when node gave none.
  double time_call() { return ask("x"); }
  // Nanoseconds of the first call of a module made of `wasm_bytes`.
  double time_first_call(const std::string& wasm_bytes) {
    const auto path = dir_ / fmt::format("first-{}.wasm", ++firsts_);
    std::ofstream(path, std::ios::binary) << wasm_bytes;
    const double ns = ask(path.string());
    std::filesystem::remove(path);
    return ns;
  }

 private:
  double ask(const std::string& line) {
    if (!in_ || !out_) return 0;
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
    char answer[64] = {};
    if (!std::fgets(answer, sizeof answer, out_)) return 0;
    return std::strtod(answer, nullptr);
  }

 public:
 private:
  std::filesystem::path dir_;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int firsts_ = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The two sides' medians, and vs_node: the median of each round's own
// ratio, which a busy machine's slow spells, hitting both calls of a round
// alike, move less than a ratio of medians.
void report_vs_node(benchmark::State& state, const std::vector<double>& engine_ns, const std::vector<double>& node_ns) {
  std::vector<double> ratios;
  for (size_t i = 0; i < engine_ns.size() && i < node_ns.size(); ++i)
    if (node_ns[i] > 0) ratios.push_back(engine_ns[i] / node_ns[i]);
  state.counters["engine_ms"] = median(engine_ns) / 1e6;
  state.counters["node_ms"] = median(node_ns) / 1e6;
  state.counters["vs_node"] = median(ratios);
}

// run_script on the engine against node's WebAssembly on the same unmetered
// .wasm, warm against warm (each side had three untimed calls), alternating.
void run_vs_node(benchmark::State& state, const std::string& wat, wasm::EngineKind kind) {
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("node is not installed");
    return;
  }
  const auto wasm_bytes = *wasm::wat_to_wasm(wat);
  NodeRunner node(wasm_bytes);
  Harness h(kind);
  auto module = h.engine.compile(wasm_bytes);
  if (!module) {
    state.SkipWithError(module.error().c_str());
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (auto warm = h.run(*module, 65'536); !warm.ok) {
      state.SkipWithError(warm.text.c_str());
      return;
    }
    if (node.time_call() <= 0) {
      state.SkipWithError("node did not answer");
      return;
    }
  }
  std::vector<double> engine_ns, node_ns;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto report = h.run(*module, 65'536);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (!report.ok) state.SkipWithError(report.text.c_str());
    engine_ns.push_back(ns);
    node_ns.push_back(node.time_call());
    state.SetIterationTime(ns / 1e9);
  }
  report_vs_node(state, engine_ns, node_ns);
}

// The first call of a module on each side, new bytes every round so that
// neither has compiled code for them (compiling is not in the paired times
// on either side; the engine's time is run_script's, instantiation
// included), alternating. The engine compiles a module up front, optimised,
// before its first call: that compile's median is reported beside
// (compile_ms), as a first call waits for it too.
void run_first_vs_node(benchmark::State& state, std::string (*wat)(int)) {
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("node is not installed");
    return;
  }
  NodeRunner node(*wasm::wat_to_wasm(wat(0)));
  Harness h(wasm::EngineKind::V8);
  int round = 0;
  std::vector<double> engine_ns, node_ns, compile_ns;
  for (auto _ : state) {
    const auto engine_bytes = *wasm::wat_to_wasm(wat(++round));
    const auto c0 = std::chrono::steady_clock::now();
    auto module = h.engine.compile(engine_bytes);
    compile_ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - c0).count());
    if (!module) {
      state.SkipWithError(module.error().c_str());
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto report = h.run(*module, 65'536);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (!report.ok) state.SkipWithError(report.text.c_str());
    engine_ns.push_back(ns);
    node_ns.push_back(node.time_first_call(*wasm::wat_to_wasm(wat(++round))));
    state.SetIterationTime(ns / 1e9);
  }
  report_vs_node(state, engine_ns, node_ns);
  state.counters["compile_ms"] = median(compile_ns) / 1e6;
}

void BM_cpu_first_vs_node(benchmark::State& state) { run_first_vs_node(state, compute_wat); }
void BM_memory_first_vs_node(benchmark::State& state) { run_first_vs_node(state, memory_wat); }
BENCHMARK(BM_cpu_first_vs_node)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_memory_first_vs_node)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

void BM_cpu_vs_node(benchmark::State& state) { run_vs_node(state, compute_wat(), wasm::EngineKind::V8); }
void BM_memory_vs_node(benchmark::State& state) { run_vs_node(state, memory_wat(), wasm::EngineKind::V8); }
BENCHMARK(BM_cpu_vs_node)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);
BENCHMARK(BM_memory_vs_node)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);
// A module of 3,000 small functions (about 1.3 MB), new bytes each round:
// V8 makes a module's optimised code when it compiles it, which a module
// pays once, on its first use (the fuel rewrite is timed too).
std::string large_module_wat(int round) {
  std::string body;
  for (int k = 0; k < 40; ++k)
    body += fmt::format("(local.set $x (i64.xor (local.get $x) (i64.shl (local.get $x) (i64.const {}))))", k % 60 + 1);
  std::string funcs;
  for (int i = 0; i < 3000; ++i)
    funcs += fmt::format(R"((func (export "f{}") (param $n i32) (result i64) (local $x i64)
  (local.set $x (i64.extend_i32_u (local.get $n)))
  (block $d (loop $l (br_if $d (i32.eqz (local.get $n))) {}
    (local.set $n (i32.sub (local.get $n) (i32.const {}))) (br $l)))
  (local.get $x))
)",
                         i, body, round + 1);
  return "(module (memory 1)\n" + funcs + ")";
}

void BM_compile_large_module(benchmark::State& state) {
  Harness h(wasm::EngineKind::V8);
  int round = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto wasm_bytes = *wasm::wat_to_wasm(large_module_wat(++round));
    bytes = wasm_bytes.size();
    state.ResumeTiming();
    if (auto module = h.engine.compile(wasm_bytes); !module) state.SkipWithError(module.error().c_str());
  }
  state.counters["module_kib"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_compile_large_module)->Unit(benchmark::kMillisecond)->Iterations(3);

// The interpreter on the same guests, for the record (a few seconds each).
void BM_cpu_vs_node_interpreter(benchmark::State& state) {
  run_vs_node(state, compute_wat(), wasm::EngineKind::Interpreter);
}
void BM_memory_vs_node_interpreter(benchmark::State& state) {
  run_vs_node(state, memory_wat(), wasm::EngineKind::Interpreter);
}
BENCHMARK(BM_cpu_vs_node_interpreter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_memory_vs_node_interpreter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// How late a spinning guest ends after its deadline, with the fuel in slices
// (the slice boundary sees it) and all at once (only the watchdog does).
void run_deadline(benchmark::State& state, uint64_t slice) {
  Harness h;
  auto module = h.engine.compile(*wasm::wat_to_wasm(guest_wat("", "(loop $l (br $l))")));
  constexpr uint64_t kDeadlineMs = 50;
  double worst_ms = 0;
  for (auto _ : state) {
    runtime::scripts::ScriptRunRequest req;
    req.script_id = "bench";
    req.module = *module;
    req.fuel = UINT64_MAX / 2;
    runtime::scripts::ScriptLimits limits;
    limits.fuel_slice = slice;
    limits.deadline_ms = kDeadlineMs;
    const auto t0 = std::chrono::steady_clock::now();
    auto report = runtime::scripts::run_script(std::move(req),
                                               runtime::scripts::ScriptRunEnv{h.engine, h.log_tx, limits, nullptr});
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (report.ok) state.SkipWithError("the spinning guest finished");
    worst_ms = std::max(worst_ms, ms - static_cast<double>(kDeadlineMs));
  }
  state.counters["worst_overshoot_ms"] = worst_ms;
}
void BM_deadline_sliced(benchmark::State& state) { run_deadline(state, 65'536); }
void BM_deadline_unsliced(benchmark::State& state) { run_deadline(state, 0); }
BENCHMARK(BM_deadline_sliced)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_deadline_unsliced)->Unit(benchmark::kMillisecond)->Iterations(10);

void run_host_calls(benchmark::State& state, bool call) {
  Harness h;
  auto module = h.engine.compile(*wasm::wat_to_wasm(host_call_wat(call)));
  for (auto _ : state) {
    auto report = h.run(*module, 65'536);
    if (!report.ok) state.SkipWithError(report.text.c_str());
  }
  // ns per item: per loop turn; the difference of the two is one import call.
  state.SetItemsProcessed(state.iterations() * kHostCalls);
}

void BM_host_call_new_id(benchmark::State& state) { run_host_calls(state, true); }
void BM_host_call_bare_loop(benchmark::State& state) { run_host_calls(state, false); }
BENCHMARK(BM_host_call_new_id)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_host_call_bare_loop)->Unit(benchmark::kMicrosecond);

// ---- the data imports against the store calls they make ----

constexpr int kStoreCalls = 1'000;

void quiet(engine::LogLevel, std::string_view) {}

// A store in a temporary folder with notes/a and ten records in "notes".
struct BenchStore {
  std::filesystem::path root;
  std::optional<engine::store::StoreHandle> handle;
  BenchStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vumo-script-bench-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    std::array<uint8_t, 32> key{};
    key.fill(7);
    auto h = engine::store::open_store(root, key, quiet);
    if (!h) std::abort();
    handle = std::move(*h);
    if (!engine::store::write_doc(*handle, "notes/a", "hello", "bench", "c", std::nullopt)) std::abort();
    for (int i = 0; i < 10; ++i)
      if (!engine::store::put_record(*handle, "notes", fmt::format("n{}", i), {{"i", i}})) std::abort();
  }
  ~BenchStore() {
    handle.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// A guest calling `import` kStoreCalls times with the text at address 100.
std::string store_call_wat(std::string_view import, std::string_view arg) {
  return fmt::format(R"((module
  (import "vumo" "{}" (func $call (param i32 i32) (result i64)))
  (memory (export "memory") 1)
  (data (i32.const 0) "{{\"ok\":true,\"output\":\"done\"}}")
  (data (i32.const 100) "{}")
  (func (export "alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "run") (param i32 i32 i32 i32) (result i64)
    (local $i i32)
    (block $done (loop $l
      (br_if $done (i32.ge_u (local.get $i) (i32.const {})))
      (drop (call $call (i32.const 100) (i32.const {})))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l)))
    (i64.const 27))))",
                     import, arg, kStoreCalls, arg.size());
}

void run_store_import(benchmark::State& state, std::string_view import, std::string_view arg) {
  Harness h;
  BenchStore store;
  auto module = h.engine.compile(*wasm::wat_to_wasm(store_call_wat(import, arg)));
  runtime::scripts::ScriptGrants grants;
  grants.data_prefixes = {"notes"};
  grants.read_collections = {"notes"};
  for (auto _ : state) {
    runtime::scripts::ScriptRunRequest req;
    req.script_id = "bench";
    req.script_name = "bench";
    req.module = *module;
    req.grants = grants;
    req.store = engine::scripts::script_store_of(*store.handle);
    req.fuel = UINT64_MAX / 2;
    auto report =
        runtime::scripts::run_script(std::move(req), runtime::scripts::ScriptRunEnv{h.engine, h.log_tx, {}, nullptr});
    if (!report.ok) state.SkipWithError(report.text.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kStoreCalls);
}

void BM_data_read_import(benchmark::State& state) { run_store_import(state, "data_read", "notes/a"); }
void BM_data_read_direct(benchmark::State& state) {
  BenchStore store;
  for (auto _ : state) {
    for (int i = 0; i < kStoreCalls; ++i) benchmark::DoNotOptimize(engine::store::read_doc(*store.handle, "notes/a"));
  }
  state.SetItemsProcessed(state.iterations() * kStoreCalls);
}
BENCHMARK(BM_data_read_import)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_read_direct)->Unit(benchmark::kMillisecond);

void BM_data_read_graph_query_import(benchmark::State& state) {
  run_store_import(state, "graph_query", R"({\"collection\":\"notes\"})");
}
void BM_data_read_graph_query_direct(benchmark::State& state) {
  BenchStore store;
  for (auto _ : state) {
    for (int i = 0; i < kStoreCalls; ++i)
      benchmark::DoNotOptimize(engine::store::query_records(*store.handle, "notes", std::nullopt, {}));
  }
  state.SetItemsProcessed(state.iterations() * kStoreCalls);
}
BENCHMARK(BM_data_read_graph_query_import)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_read_graph_query_direct)->Unit(benchmark::kMillisecond);

}  // namespace
