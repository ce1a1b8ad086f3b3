#pragma once
// StoreHandle: the engine's way into the durable store (the folder `store` of
// the data directory, namespace "vumo", database "swarm").
//
// The handle is a cheap, reference-counted copy of one shared state: the
// database connection, the store runtime `vumo-store`, the 32-byte vault key,
// the wire-value mirror and the per-run row counters. It exists only when
// open_store succeeded; without it every caller takes its own fallback and
// the engine runs on.
//
// Every blocking operation (data_store.hpp, vault.hpp, store_principals.hpp,
// store_activity.hpp) runs its body on `vumo-store` and blocks the caller until
// it ends; database errors come back as their display text.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/core/sealed_text.hpp"
#include "vumo/db/database.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/store/store_rows.hpp"
#include "vumo/engine/store/store_runtime.hpp"

namespace vumo::engine::store {

inline constexpr const char* kStoreNamespace = "vumo";
inline constexpr const char* kStoreDatabase = "swarm";

// What callers answer when no StoreHandle exists.
inline constexpr const char* kStoreUnavailable = "store unavailable";             // storing a script module
inline constexpr const char* kDataStoreUnavailable = "data store unavailable";    // data calls of scripts
inline constexpr const char* kVaultStoreUnavailable = "vault store unavailable";  // vault calls of scripts

// The vault key (the one that also seals the snapshot's secrets).
using VaultKey = core::SecretKey;

// (from node id, to node id) -> wire value, filled at open from `_wire` and
// kept in step by the wire operations. Lookups never reach the database.
class WireValueMirror {
 public:
  struct PairHash {
    size_t operator()(const std::pair<std::string, std::string>& p) const {
      return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
    }
  };
  void hydrate(const std::vector<WireRow>& rows);
  void set(const std::string& from, const std::string& to, std::string value);
  void erase(const std::string& from, const std::string& to);
  std::optional<std::string> get(const std::string& from, const std::string& to) const;
  // True once the open step filled the mirror from every stored edge.
  bool hydrated() const;
  // The pairs held, about the number of stored edges.
  size_t size() const;
  // Moves with every fill, write and removal, each after the store took
  // it: a reader that saw a number sees at least the edges stored by then.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  void moved() { version_.fetch_add(1, std::memory_order_acq_rel); }

  std::atomic<uint64_t> version_{1};
  mutable std::shared_mutex mu_;
  std::unordered_map<std::pair<std::string, std::string>, std::string, PairHash> map_;
  bool hydrated_ = false;
};

struct StoreShared {
  std::shared_ptr<db::Database> db;
  VaultKey vault_key;
  WireValueMirror mirror;
  LogFn log = log_to_stderr;
  // Per-run row order counters (they start at 0 at every engine start).
  std::atomic<int64_t> mailbox_counter{0};
  std::atomic<int64_t> conversation_counter{0};
  std::atomic<int64_t> stream_counter{0};
  // Where the chain's lines on disk ended when the engine last looked (the
  // start of the chain until it does): a write's mark keeps it, as the
  // write's own line comes after (write_marks.hpp).
  mutable std::mutex chain_mu;
  core::ChainMark chain_on_disk;
  // Declared last: destroyed first, so no job outlives the connection.
  std::unique_ptr<StoreRuntime> runtime;
};

class StoreHandle {
 public:
  StoreHandle() = default;
  explicit StoreHandle(std::shared_ptr<StoreShared> s) : s_(std::move(s)) {}

  explicit operator bool() const { return s_ != nullptr; }
  StoreShared& shared() const { return *s_; }
  const std::shared_ptr<StoreShared>& shared_ptr() const { return s_; }
  db::Database& db() const { return *s_->db; }
  StoreRuntime& runtime() const { return *s_->runtime; }
  WireValueMirror& mirror() const { return s_->mirror; }
  void log(LogLevel level, std::string_view line) const { s_->log(level, line); }

  // Runs body(connection) on `vumo-store` and waits for it.
  template <class T>
  base::Result<T> run(std::function<base::Result<T>(db::Database&)> body) const {
    auto db = s_->db;
    return s_->runtime->block_on<T>([db, body = std::move(body)] { return body(*db); });
  }

 private:
  std::shared_ptr<StoreShared> s_;
};

// ---- opening ---------------------------------------------------------------------

// The system schema: one guarded statement per line, run unchanged at every start.
const std::string& system_schema_text();

// Connects to the database folder, selects "vumo"/"swarm" and runs the schema.
// The storage library's warnings and errors go to `log` as "[store] ..." lines.
base::Result<std::shared_ptr<db::Database>> connect_and_define_schema(const std::string& path, const LogFn& log = {});

// Opens `<data_dir>/store`, hydrates the wire-value mirror and moves legacy
// tables. From then on, every second on the store's thread, a store that
// refuses writes (Database::write_problem) is logged and tried again until
// it takes them. The key moves into the handle; on failure it is wiped.
base::Result<StoreHandle> open_store(const std::filesystem::path& data_dir, std::array<uint8_t, 32>& vault_key,
                                     LogFn log = log_to_stderr);

// "[engine] database unavailable — continuing WITHOUT the data API ...: <reason>"
void log_store_unavailable(std::string_view reason, const LogFn& log = log_to_stderr);

// World resource of an engine running without its store: the reason logged,
// which the HTTP API's degraded answers repeat.
struct StoreUnavailable {
  std::string reason;
};

// ---- open-time loads -----------------------------------------------------------------

base::Result<std::vector<WireRow>> load_wire_rows(db::Database& db);
// Rows of a table; a table that does not exist counts 0. The caller answers for
// the name being a system table or a collection that passed the collection rule.
base::Result<int64_t> count_rows(db::Database& db, std::string_view table);
// Moves rows of pre-underscore tables into the system tables, once.
base::Result<std::vector<std::string>> migrate_legacy_tables(db::Database& db);

}  // namespace vumo::engine::store
