// Mailbox enqueue and agent-stream append latency against a table that
// already holds N rows (N = 1 000 and 100 000): the two must stay flat.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "vumo/base/random.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::store {
namespace {

struct BenchStore {
  std::filesystem::path dir;
  StoreHandle store;
  explicit BenchStore(int64_t rows) {
    dir = std::filesystem::temp_directory_path() / ("vumo-store-bench-" + std::to_string(base::random_u64()));
    std::array<uint8_t, 32> key{};
    auto h = open_store(dir, key, [](LogLevel, std::string_view) {});
    if (!h) throw std::runtime_error(h.error());
    store = *h;
    fill(rows);
  }
  ~BenchStore() {
    store = StoreHandle();
    std::filesystem::remove_all(dir);
  }
  // Bulk rows in transactions of 1 000 statements.
  void fill(int64_t rows) {
    constexpr int64_t kBatch = 1000;
    for (int64_t start = 0; start < rows; start += kBatch) {
      std::string text;
      nlohmann::json params = nlohmann::json::object();
      for (int64_t i = start; i < std::min(rows, start + kBatch); ++i) {
        const auto n = std::to_string(i);
        params["m" + n] = {{"agent_id", "a" + std::to_string(i % 50)},
                           {"msg_id", "fill-" + n},
                           {"sender", "s"},
                           {"content", "hello"},
                           {"corr", "c"},
                           {"ord", i},
                           {"enqueued_ts", 1},
                           {"delivered_ts", 0},
                           {"acked", 0}};
        params["s" + n] = {{"agent_id", "a" + std::to_string(i % 50)},
                           {"session_id", "s"},
                           {"turn_id", "t"},
                           {"seq", i},
                           {"ord", i},
                           {"event", "{}"},
                           {"ts", 1},
                           {"offset", i}};
        text += "CREATE _mailbox CONTENT $m" + n + ";\n";
        text += "CREATE type::record('_agent_stream', 'fill|s|" + n + "') CONTENT $s" + n + ";\n";
      }
      db::QueryOptions o;
      o.one_transaction = true;
      auto r = store.db().query(text, params, o);
      if (!r || !db::check(*r)) throw std::runtime_error("fill failed");
    }
  }
};

// Closed before main returns: RocksDB's own statics must outlive the stores.
std::map<int64_t, std::unique_ptr<BenchStore>>& stores() {
  static std::map<int64_t, std::unique_ptr<BenchStore>> all;
  return all;
}

BenchStore& store_with(int64_t rows) {
  auto& s = stores()[rows];
  if (!s) s = std::make_unique<BenchStore>(rows);
  return *s;
}

void BM_MailboxEnqueue(benchmark::State& state) {
  auto& s = store_with(state.range(0));
  int64_t i = 0;
  for (auto _ : state) {
    auto r = enqueue_mailbox_message(s.store, "agent", "bench-" + std::to_string(i++), "s", "prompt", "c");
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_MailboxEnqueue)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_StreamAppendWithOffset(benchmark::State& state) {
  auto& s = store_with(state.range(0));
  int64_t i = 0;
  for (auto _ : state) {
    auto r = stream_append_sync(s.store, "agent", "bench", "t", i, i, R"({"type":"x"})");
    ++i;
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_StreamAppendWithOffset)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_StreamAppendPlain(benchmark::State& state) {
  auto& s = store_with(state.range(0));
  for (auto _ : state) {
    auto r = stream_append_sync(s.store, "agent", "bench", "t", 1, std::nullopt, R"({"type":"x"})");
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_StreamAppendPlain)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

void close_bench_stores() { stores().clear(); }

}  // namespace vumo::engine::store

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  vumo::engine::store::close_bench_stores();
  benchmark::Shutdown();
  return 0;
}
