// The store's cost over raw RocksDB for the same work: a point write, a point
// read and a scan of 100 keys under a prefix among 10 000. Both sides use the
// same payload and run in one process, so their times compare directly; the
// ratios are printed after the run.

#include <benchmark/benchmark.h>
#include <rocksdb/db.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "vumo/db/database.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kKeys = 10000;
constexpr int kPrefixes = 100;

const json kContent = {{"content", "the body of a document of modest length"}, {"updated_at", 1700000000000},
                       {"updated_by", "bench"}, {"digest", std::string(64, 'a')}, {"corr", "c-1"}};

std::string key_of(int i) { return "set" + std::to_string(i % kPrefixes) + "/" + std::to_string(i); }

fs::path fresh_dir(const char* name) {
  auto dir = fs::temp_directory_path() / (std::string("vumo-db-bench-") + name);
  fs::remove_all(dir);
  return dir;
}

struct Raw {
  std::unique_ptr<rocksdb::DB> db;
  explicit Raw(const char* name) {
    rocksdb::Options o;
    o.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(o, fresh_dir(name).string(), &raw).ok()) std::abort();
    db.reset(raw);
  }
};

struct Store {
  std::unique_ptr<vumo::db::Database> db;
  explicit Store(const char* name) {
    auto r = vumo::db::Database::open(fresh_dir(name).string());
    if (!r) std::abort();
    db = std::move(*r);
    (void)db->use("vumo", "swarm");
    (void)db->query("DEFINE TABLE _doc SCHEMAFULL; DEFINE FIELD content ON _doc TYPE string;"
                    "DEFINE FIELD updated_at ON _doc TYPE int; DEFINE FIELD updated_by ON _doc TYPE string;"
                    "DEFINE FIELD digest ON _doc TYPE string; DEFINE FIELD corr ON _doc TYPE string");
  }
};

const std::string kPayload = kContent.dump();

void fill(Raw& r) {
  for (int i = 0; i < kKeys; ++i) (void)r.db->Put(rocksdb::WriteOptions(), key_of(i), kPayload);
}
void fill(Store& s) {
  for (int i = 0; i < kKeys; ++i) (void)s.db->upsert_record("_doc", key_of(i), kContent);
}

void BM_RawPointWrite(benchmark::State& state) {
  Raw r("raw-write");
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(r.db->Put(rocksdb::WriteOptions(), key_of(i++ % kKeys), kPayload));
}

void BM_StorePointWrite(benchmark::State& state) {
  Store s("store-write");
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.db->upsert_record("_doc", key_of(i++ % kKeys), kContent));
}

void BM_RawPointRead(benchmark::State& state) {
  Raw r("raw-read");
  fill(r);
  std::mt19937 rng(1);
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.db->Get(rocksdb::ReadOptions(), key_of(static_cast<int>(rng() % kKeys)), &out));
    benchmark::DoNotOptimize(json::parse(out));
  }
}

void BM_StorePointRead(benchmark::State& state) {
  Store s("store-read");
  fill(s);
  std::mt19937 rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(s.db->select_record("_doc", key_of(static_cast<int>(rng() % kKeys))));
}

void BM_RawPrefixScan(benchmark::State& state) {
  Raw r("raw-scan");
  fill(r);
  std::mt19937 rng(1);
  for (auto _ : state) {
    const std::string prefix = "set" + std::to_string(rng() % kPrefixes) + "/";
    std::unique_ptr<rocksdb::Iterator> it(r.db->NewIterator(rocksdb::ReadOptions()));
    json rows = json::array();
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      rows.push_back(json::parse(it->value().ToString()));
    }
    if (rows.size() != kKeys / kPrefixes) state.SkipWithError("wrong row count");
  }
}

void BM_StorePrefixScan(benchmark::State& state) {
  Store s("store-scan");
  fill(s);
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto r = s.db->query(
        "SELECT record::id(id) AS key, content, updated_at, updated_by, digest FROM _doc "
        "WHERE string::starts_with(record::id(id), $p) ORDER BY key",
        {{"p", "set" + std::to_string(rng() % kPrefixes) + "/"}});
    if (!r || (*r)[0].result.size() != kKeys / kPrefixes) state.SkipWithError("wrong row count");
  }
}

BENCHMARK(BM_RawPointWrite);
BENCHMARK(BM_StorePointWrite);
BENCHMARK(BM_RawPointRead);
BENCHMARK(BM_StorePointRead);
BENCHMARK(BM_RawPrefixScan);
BENCHMARK(BM_StorePrefixScan);

// Prints store/raw time ratios after the normal report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* op : {"PointWrite", "PointRead", "PrefixScan"}) {
      const auto raw = times_.find(std::string("BM_Raw") + op);
      const auto store = times_.find(std::string("BM_Store") + op);
      if (raw == times_.end() || store == times_.end() || raw->second <= 0) continue;
      GetOutputStream() << "overhead " << op << ": store/raw = " << store->second / raw->second << "\n";
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* n : {"raw-write", "store-write", "raw-read", "store-read", "raw-scan", "store-scan"}) {
    fs::remove_all(fs::temp_directory_path() / (std::string("vumo-db-bench-") + n));
  }
  return 0;
}
