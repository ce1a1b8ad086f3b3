// Script host costs: a compute guest of about 50M fuel with the fuel handed
// out in slices (deadline checks) against all at once, the same .wasm on
// node's WebAssembly when node is installed, and the cost of one import call
// (a new_id loop against the bare loop), and the data imports against the
// same store calls made directly (data_read, graph_query).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vumo/engine/runtime/script_host.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace {

using namespace vumo;

// About 28 fuel units per iteration.
constexpr int kComputeIterations = 1'785'000;
constexpr int kHostCalls = 10'000;

std::string guest_wat(std::string_view imports, std::string_view body) {
  return fmt::format(R"((module
  {}
  (memory (export "memory") 1)
  (data (i32.const 0) "{{\"ok\":true,\"output\":\"done\"}}")
  (func (export "alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "run") (param i32 i32 i32 i32) (result i64)
    (local $i i32) (local $x i64)
    (local.set $x (i64.const 88172645463325252))
    {}
    (i64.const 27))))",
                     imports, body);
}

std::string compute_wat() {
  return guest_wat("", fmt::format(R"(
    (block $done (loop $l
      (br_if $done (i32.ge_u (local.get $i) (i32.const {})))
      (local.set $x (i64.xor (local.get $x) (i64.shl (local.get $x) (i64.const 13))))
      (local.set $x (i64.xor (local.get $x) (i64.shr_u (local.get $x) (i64.const 7))))
      (local.set $x (i64.xor (local.get $x) (i64.shl (local.get $x) (i64.const 17))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $l))))",
                                   kComputeIterations));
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
  wasm::Engine engine = *wasm::Engine::create(wasm::EngineConfig{});
  base::Sender<std::string> log_tx;
  base::Receiver<std::string> log_rx;
  Harness() { std::tie(log_tx, log_rx) = base::make_channel<std::string>(); }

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

// The unmetered .wasm on node, timed inside node; the interpreter's time
// for the same work is taken in the same run for the ratio.
void BM_compute_interp_vs_node(benchmark::State& state) {
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("node is not installed");
    return;
  }
  const auto wasm_bytes = *wasm::wat_to_wasm(compute_wat());
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("vumo-script-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "compute.wasm", std::ios::binary) << wasm_bytes;
  std::ofstream(dir / "run.js") << R"(
const bytes = require('fs').readFileSync(process.argv[2]);
const inst = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
const t0 = process.hrtime.bigint();
inst.exports.run(0, 0, 0, 0);
console.log(String(process.hrtime.bigint() - t0));
)";
  const std::string command = fmt::format("node {} {}", (dir / "run.js").string(), (dir / "compute.wasm").string());
  Harness h;
  auto module = h.engine.compile(wasm_bytes);
  double node_ns = 0, interp_ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto report = h.run(*module, 65'536);
    interp_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (!report.ok) state.SkipWithError(report.text.c_str());
    FILE* p = ::popen(command.c_str(), "r");
    char line[64] = {};
    if (p && std::fgets(line, sizeof line, p)) node_ns = std::strtod(line, nullptr);
    if (p) ::pclose(p);
    state.SetIterationTime(interp_ns / 1e9);
  }
  std::filesystem::remove_all(dir);
  state.counters["node_ms"] = node_ns / 1e6;
  state.counters["interp_over_node"] = node_ns > 0 ? interp_ns / node_ns : 0;
}
BENCHMARK(BM_compute_interp_vs_node)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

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
    char tmpl[] = "/tmp/vumo-script-bench-store-XXXXXX";
    root = ::mkdtemp(tmpl);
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
    req.store = engine::runtime::script_store_of(*store.handle);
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
