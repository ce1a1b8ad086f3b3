// The store's cost over raw RocksDB for the same work: point writes (a whole
// record replaced, and an update that reads the record first), a point read,
// a select through a unique index, a select through a non-unique index, and a
// scan of 100 keys under a prefix among 10 000. Raw RocksDB does each by hand
// with the same payload in the same process.
//
// Each benchmark runs the raw and the store operation in turns of 64 keys,
// timing each turn, so both see the same machine load; the counters give
// their mean times per operation and "store/raw", the store's time over the
// raw time. On a busy machine run with --benchmark_repetitions=5 and read the
// medians.

#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "vumo/db/database.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kKeys = 10000;
constexpr int kPrefixes = 100;
constexpr int kPerAgent = 10;  // rows behind each value of the non-unique index

const json kContent = {{"content", "the body of a document of modest length"},
                       {"updated_at", 1700000000000},
                       {"updated_by", "bench"},
                       {"digest", std::string(64, 'a')},
                       {"corr", "c-1"}};
const std::string kPayload = kContent.dump();

std::string key_of(int i) { return "set" + std::to_string(i % kPrefixes) + "/" + std::to_string(i); }
std::string email_of(int i) { return "user" + std::to_string(i) + "@example.org"; }
std::string agent_of(int i) { return "agent-" + std::to_string(i / kPerAgent); }

json user_of(int i) {
  return {{"principal_id", "p" + std::to_string(i)},
          {"email", email_of(i)},
          {"pw_hash", std::string(60, 'h')},
          {"created_ms", 1700000000000 + i}};
}
json usage_of(int i) {
  return {{"agent_id", agent_of(i)},
          {"model", "m-1"},
          {"input_tokens", 1000 + i},
          {"output_tokens", 200},
          {"ts", 1700000000000 + i}};
}

fs::path fresh_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("vumo-db-bench-" + name);
  fs::remove_all(dir);
  return dir;
}

struct Raw {
  fs::path dir;
  std::unique_ptr<rocksdb::DB> db;
  explicit Raw(const std::string& name) : dir(fresh_dir("raw-" + name)) {
    rocksdb::Options o;
    o.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(o, dir.string(), &raw).ok()) std::abort();
    db.reset(raw);
  }
  ~Raw() {
    db.reset();
    fs::remove_all(dir);
  }

  void fill() {
    for (int i = 0; i < kKeys; ++i) (void)db->Put(rocksdb::WriteOptions(), key_of(i), kPayload);
  }
  // Index layout: "x/<email>" holds the user's key (unique), "a/<agent>/<key>"
  // is one entry per usage row (non-unique).
  void fill_indexed() {
    for (int i = 0; i < kKeys; ++i) {
      rocksdb::WriteBatch b;
      const std::string key = std::to_string(i);
      (void)b.Put("u/" + key, user_of(i).dump());
      (void)b.Put("x/" + email_of(i), "u/" + key);
      (void)b.Put("g/" + key, usage_of(i).dump());
      (void)b.Put("a/" + agent_of(i) + "/" + key, "g/" + key);
      (void)db->Write(rocksdb::WriteOptions(), &b);
    }
  }
  json get(const std::string& key) {
    std::string out;
    if (!db->Get(rocksdb::ReadOptions(), key, &out).ok()) std::abort();
    return json::parse(out);
  }
};

struct Store {
  fs::path dir;
  std::unique_ptr<vumo::db::Database> db;
  explicit Store(const std::string& name) : dir(fresh_dir("store-" + name)) {
    auto r = vumo::db::Database::open(dir.string());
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
  ~Store() {
    db.reset();
    fs::remove_all(dir);
  }

  void fill() {
    for (int i = 0; i < kKeys; ++i) (void)db->upsert_record("_doc", key_of(i), kContent);
  }
  void fill_indexed() {
    for (int i = 0; i < kKeys; ++i) {
      (void)db->create_record("_user", std::to_string(i), user_of(i));
      (void)db->create_record("_usage", std::to_string(i), usage_of(i));
    }
  }
  // The rows of one statement that must succeed.
  json rows(std::string_view text, const json& params) {
    auto r = db->query(text, params);
    if (!r || !vumo::db::check(*r)) std::abort();
    return std::move((*r)[0].result);
  }
};

// Runs `raw` and `store` in turns, each over the same block of keys, and
// reports their mean times per operation and the ratio; `extra`, when given,
// is a second raw baseline whose ratio is reported as `extra_name`. Blocks
// keep each side's caches as warm as in a loop of its own, and turns give
// both sides the same machine load.
void paired(benchmark::State& state, const std::function<void(int)>& raw, const std::function<void(int)>& store,
            const std::function<void(int)>& extra = nullptr, const char* extra_name = nullptr) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBlock = 64;
  std::chrono::nanoseconds raw_time{0}, store_time{0}, extra_time{0};
  std::mt19937 rng(1);
  std::vector<int> keys(kBlock);
  const auto timed = [&](const std::function<void(int)>& op, std::chrono::nanoseconds& total) {
    const auto t0 = Clock::now();
    for (int i : keys) op(i);
    total += Clock::now() - t0;
  };
  for (auto _ : state) {
    for (int& k : keys) k = static_cast<int>(rng() % kKeys);
    timed(raw, raw_time);
    timed(store, store_time);
    if (extra) timed(extra, extra_time);
  }
  const double ops = static_cast<double>(state.iterations()) * kBlock;
  const auto ns = [](std::chrono::nanoseconds t) { return static_cast<double>(t.count()); };
  state.counters["raw_ns"] = ns(raw_time) / ops;
  state.counters["store_ns"] = ns(store_time) / ops;
  state.counters["store/raw"] = ns(store_time) / ns(raw_time);
  if (extra) state.counters[extra_name] = ns(store_time) / ns(extra_time);
}

// A whole record replaced (written without a transaction), as the engine
// writes documents and secrets, against a Put.
void BM_PointWrite(benchmark::State& state) {
  Raw r("write");
  Store s("write");
  paired(
      state, [&](int i) { benchmark::DoNotOptimize(r.db->Put(rocksdb::WriteOptions(), key_of(i), kPayload)); },
      [&](int i) { benchmark::DoNotOptimize(s.db->put_record("_doc", key_of(i), kContent)); });
}

// An update of an existing record (it reads the record, so it runs in a
// transaction) against a Put (store/raw_get_put: against a Get and a Put).
// Each key's parameters are built beforehand, as the raw side's payload is.
void BM_CheckedPointWrite(benchmark::State& state) {
  Raw r("checked-write");
  Store s("checked-write");
  r.fill();
  s.fill();
  std::vector<json> params;
  params.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) params.push_back({{"i", key_of(i)}, {"c", kContent}});
  paired(
      state, [&](int i) { benchmark::DoNotOptimize(r.db->Put(rocksdb::WriteOptions(), key_of(i), kPayload)); },
      [&](int i) {
        auto rows = s.rows("UPDATE type::record('_doc', $i) CONTENT $c", params[static_cast<size_t>(i)]);
        if (rows.size() != 1) std::abort();
      },
      [&](int i) {
        benchmark::DoNotOptimize(r.get(key_of(i)));
        benchmark::DoNotOptimize(r.db->Put(rocksdb::WriteOptions(), key_of(i), kPayload));
      },
      "store/raw_get_put");
}

// A record by key against a Get and a JSON parse.
void BM_PointRead(benchmark::State& state) {
  Raw r("read");
  Store s("read");
  r.fill();
  s.fill();
  paired(
      state, [&](int i) { benchmark::DoNotOptimize(r.get(key_of(i))); },
      [&](int i) { benchmark::DoNotOptimize(s.db->select_record("_doc", key_of(i))); });
}

// A user by a uniquely indexed email against the same two Gets by hand
// (store/raw_get: against a single Get and parse of the user's record).
void BM_UniqueIndexRead(benchmark::State& state) {
  Raw r("unique");
  Store s("unique");
  r.fill_indexed();
  s.fill_indexed();
  std::string key;
  paired(
      state,
      [&](int i) {
        if (!r.db->Get(rocksdb::ReadOptions(), "x/" + email_of(i), &key).ok()) std::abort();
        benchmark::DoNotOptimize(r.get(key));
      },
      [&](int i) {
        auto rows = s.rows("SELECT * FROM _user WHERE email = $e LIMIT 1", {{"e", email_of(i)}});
        if (rows.size() != 1) std::abort();
      },
      [&](int i) { benchmark::DoNotOptimize(r.get("u/" + std::to_string(i))); }, "store/raw_get");
}

// The rows behind one value of a non-unique index against a walk of the
// index entries and a Get of each row.
void BM_IndexRead(benchmark::State& state) {
  Raw r("index");
  Store s("index");
  r.fill_indexed();
  s.fill_indexed();
  paired(
      state,
      [&](int i) {
        const std::string prefix = "a/" + agent_of(i) + "/";
        std::unique_ptr<rocksdb::Iterator> it(r.db->NewIterator(rocksdb::ReadOptions()));
        json rows = json::array();
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
          rows.push_back(r.get(it->value().ToString()));
        }
        if (rows.size() != kPerAgent) std::abort();
      },
      [&](int i) {
        if (s.rows("SELECT * FROM _usage WHERE agent_id = $a", {{"a", agent_of(i)}}).size() != kPerAgent) std::abort();
      });
}

// 100 records under a key prefix among 10 000.
void BM_PrefixScan(benchmark::State& state) {
  Raw r("scan");
  Store s("scan");
  r.fill();
  s.fill();
  paired(
      state,
      [&](int i) {
        const std::string prefix = "set" + std::to_string(i % kPrefixes) + "/";
        std::unique_ptr<rocksdb::Iterator> it(r.db->NewIterator(rocksdb::ReadOptions()));
        json rows = json::array();
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
          rows.push_back(json::parse(it->value().ToString()));
        }
        if (rows.size() != kKeys / kPrefixes) std::abort();
      },
      [&](int i) {
        auto rows = s.rows(
            "SELECT record::id(id) AS key, content, updated_at, updated_by, digest FROM _doc "
            "WHERE string::starts_with(record::id(id), $p) ORDER BY key",
            {{"p", "set" + std::to_string(i % kPrefixes) + "/"}});
        if (rows.size() != kKeys / kPrefixes) std::abort();
      });
}

BENCHMARK(BM_PointWrite);
BENCHMARK(BM_CheckedPointWrite);
BENCHMARK(BM_PointRead);
BENCHMARK(BM_UniqueIndexRead);
BENCHMARK(BM_IndexRead);
BENCHMARK(BM_PrefixScan);

}  // namespace

BENCHMARK_MAIN();
