// The store's cost over raw RocksDB for the same work: point writes (a whole
// record replaced, and an update that reads the record first), a point read,
// a select through a unique index, a select through a non-unique index, and a
// scan of 100 keys under a prefix among 10 000. Raw RocksDB does each by hand
// with the same payload in the same process, so the times compare directly;
// the store/raw ratios are printed after the run (from the medians when the
// run has repetitions, e.g. --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true on a busy machine).

#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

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
constexpr int kPerAgent = 10;  // rows behind each value of the non-unique index

const json kContent = {{"content", "the body of a document of modest length"}, {"updated_at", 1700000000000},
                       {"updated_by", "bench"}, {"digest", std::string(64, 'a')}, {"corr", "c-1"}};

std::string key_of(int i) { return "set" + std::to_string(i % kPrefixes) + "/" + std::to_string(i); }
std::string email_of(int i) { return "user" + std::to_string(i) + "@example.org"; }
std::string agent_of(int i) { return "agent-" + std::to_string(i / kPerAgent); }

json user_of(int i) {
  return {{"principal_id", "p" + std::to_string(i)}, {"email", email_of(i)}, {"pw_hash", std::string(60, 'h')},
          {"created_ms", 1700000000000 + i}};
}
json usage_of(int i) {
  return {{"agent_id", agent_of(i)}, {"model", "m-1"}, {"input_tokens", 1000 + i}, {"output_tokens", 200},
          {"ts", 1700000000000 + i}};
}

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
    auto d = db->query(
        "DEFINE TABLE _doc SCHEMAFULL; DEFINE FIELD content ON _doc TYPE string;"
        "DEFINE FIELD updated_at ON _doc TYPE int; DEFINE FIELD updated_by ON _doc TYPE string;"
        "DEFINE FIELD digest ON _doc TYPE string; DEFINE FIELD corr ON _doc TYPE string;"
        "DEFINE TABLE _user SCHEMAFULL; DEFINE FIELD principal_id ON _user TYPE string;"
        "DEFINE FIELD email ON _user TYPE string; DEFINE FIELD pw_hash ON _user TYPE string;"
        "DEFINE FIELD created_ms ON _user TYPE int; DEFINE INDEX user_email ON _user FIELDS email UNIQUE;"
        "DEFINE TABLE _usage SCHEMAFULL; DEFINE FIELD agent_id ON _usage TYPE string;"
        "DEFINE FIELD model ON _usage TYPE string; DEFINE FIELD input_tokens ON _usage TYPE int;"
        "DEFINE FIELD output_tokens ON _usage TYPE int; DEFINE FIELD ts ON _usage TYPE int;"
        "DEFINE INDEX usage_agent ON _usage FIELDS agent_id");
    if (!d || !vumo::db::check(*d)) std::abort();
  }
};

const std::string kPayload = kContent.dump();

void fill(Raw& r) {
  for (int i = 0; i < kKeys; ++i) (void)r.db->Put(rocksdb::WriteOptions(), key_of(i), kPayload);
}
void fill(Store& s) {
  for (int i = 0; i < kKeys; ++i) (void)s.db->upsert_record("_doc", key_of(i), kContent);
}

// Raw index layout: "x/<value>" holds the record key (unique) and
// "a/<value>/<key>" is one entry per record (non-unique).
void fill_indexed(Raw& r) {
  for (int i = 0; i < kKeys; ++i) {
    rocksdb::WriteBatch b;
    const std::string key = std::to_string(i);
    (void)b.Put("u/" + key, user_of(i).dump());
    (void)b.Put("x/" + email_of(i), "u/" + key);
    (void)b.Put("g/" + key, usage_of(i).dump());
    (void)b.Put("a/" + agent_of(i) + "/" + key, "g/" + key);
    (void)r.db->Write(rocksdb::WriteOptions(), &b);
  }
}
void fill_indexed(Store& s) {
  for (int i = 0; i < kKeys; ++i) {
    (void)s.db->create_record("_user", std::to_string(i), user_of(i));
    (void)s.db->create_record("_usage", std::to_string(i), usage_of(i));
  }
}

void BM_RawPointWrite(benchmark::State& state) {
  Raw r("raw-write");
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(r.db->Put(rocksdb::WriteOptions(), key_of(i++ % kKeys), kPayload));
}

// A whole record replaced: written without a transaction.
void BM_StorePointWrite(benchmark::State& state) {
  Store s("store-write");
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.db->upsert_record("_doc", key_of(i++ % kKeys), kContent));
}

// An update of an existing record: it reads the record, so it runs in a transaction.
void BM_StoreCheckedPointWrite(benchmark::State& state) {
  Store s("store-checked-write");
  fill(s);
  int i = 0;
  for (auto _ : state) {
    auto r = s.db->query("UPDATE type::record('_doc', $i) CONTENT $c", {{"i", key_of(i++ % kKeys)}, {"c", kContent}});
    if (!r || !vumo::db::check(*r) || (*r)[0].result.size() != 1) state.SkipWithError("update failed");
  }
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

void BM_RawUniqueIndexRead(benchmark::State& state) {
  Raw r("raw-unique");
  fill_indexed(r);
  std::mt19937 rng(1);
  std::string key, out;
  for (auto _ : state) {
    if (!r.db->Get(rocksdb::ReadOptions(), "x/" + email_of(static_cast<int>(rng() % kKeys)), &key).ok() ||
        !r.db->Get(rocksdb::ReadOptions(), key, &out).ok()) {
      state.SkipWithError("missing row");
    }
    benchmark::DoNotOptimize(json::parse(out));
  }
}

void BM_StoreUniqueIndexRead(benchmark::State& state) {
  Store s("store-unique");
  fill_indexed(s);
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto r = s.db->query("SELECT * FROM _user WHERE email = $e LIMIT 1",
                         {{"e", email_of(static_cast<int>(rng() % kKeys))}});
    if (!r || (*r)[0].result.size() != 1) state.SkipWithError("wrong row count");
  }
}

void BM_RawIndexRead(benchmark::State& state) {
  Raw r("raw-index");
  fill_indexed(r);
  std::mt19937 rng(1);
  std::string out;
  for (auto _ : state) {
    const std::string prefix = "a/" + agent_of(static_cast<int>(rng() % kKeys)) + "/";
    std::unique_ptr<rocksdb::Iterator> it(r.db->NewIterator(rocksdb::ReadOptions()));
    json rows = json::array();
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      if (r.db->Get(rocksdb::ReadOptions(), it->value(), &out).ok()) rows.push_back(json::parse(out));
    }
    if (rows.size() != kPerAgent) state.SkipWithError("wrong row count");
  }
}

void BM_StoreIndexRead(benchmark::State& state) {
  Store s("store-index");
  fill_indexed(s);
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto r = s.db->query("SELECT * FROM _usage WHERE agent_id = $a", {{"a", agent_of(static_cast<int>(rng() % kKeys))}});
    if (!r || (*r)[0].result.size() != kPerAgent) state.SkipWithError("wrong row count");
  }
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
BENCHMARK(BM_StoreCheckedPointWrite);
BENCHMARK(BM_RawPointRead);
BENCHMARK(BM_StorePointRead);
BENCHMARK(BM_RawUniqueIndexRead);
BENCHMARK(BM_StoreUniqueIndexRead);
BENCHMARK(BM_RawIndexRead);
BENCHMARK(BM_StoreIndexRead);
BENCHMARK(BM_RawPrefixScan);
BENCHMARK(BM_StorePrefixScan);

// Prints store/raw time ratios after the normal report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const std::string& name = r.run_name.function_name;
      const Times t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      if (r.run_type != Run::RT_Aggregate) last_[name] = t;
      else if (r.aggregate_name == "median") median_[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    static constexpr std::pair<const char*, const char*> kPairs[] = {
        {"StorePointWrite", "RawPointWrite"},   {"StoreCheckedPointWrite", "RawPointWrite"},
        {"StorePointRead", "RawPointRead"},     {"StoreUniqueIndexRead", "RawUniqueIndexRead"},
        {"StoreUniqueIndexRead", "RawPointRead"}, {"StoreIndexRead", "RawIndexRead"},
        {"StorePrefixScan", "RawPrefixScan"},
    };
    for (const auto& [store, raw] : kPairs) {
      const Times s = times_of(std::string("BM_") + store);
      const Times r = times_of(std::string("BM_") + raw);
      if (s.real <= 0 || r.real <= 0 || r.cpu <= 0) continue;
      GetOutputStream() << "overhead " << store << " / " << raw << " = " << s.real / r.real << " (CPU time "
                        << s.cpu / r.cpu << ")\n";
    }
  }

 private:
  struct Times {
    double real = 0, cpu = 0;
  };
  // The medians when the run has repetitions, else the last run's times.
  Times times_of(const std::string& name) const {
    if (auto m = median_.find(name); m != median_.end()) return m->second;
    auto l = last_.find(name);
    return l == last_.end() ? Times{} : l->second;
  }

  std::map<std::string, Times> median_, last_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* n : {"raw-write", "store-write", "store-checked-write", "raw-read", "store-read", "raw-unique",
                        "store-unique", "raw-index", "store-index", "raw-scan", "store-scan"}) {
    fs::remove_all(fs::temp_directory_path() / (std::string("vumo-db-bench-") + n));
  }
  return 0;
}
