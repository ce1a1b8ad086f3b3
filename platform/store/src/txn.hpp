#pragma once
// One unit of storage work for a block of statements, in one of three modes:
// - optimistic: a RocksDB optimistic transaction. Reads see its own writes;
//   keys read "for update" and keys written are checked for concurrent
//   changes at commit. A transaction that wrote nothing is rolled back, so a
//   read puts nothing in the write-ahead log.
// - read-only: reads from one snapshot, nothing to commit; writing is a fault.
// - direct: reads the latest data, unchecked; writes gather in one batch
//   that commit() applies atomically through the store. For writes whose
//   outcome depends on nothing they read, or only on keys held (hold()) from
//   before they were read (see engine_exec.cpp): the store is opened with serial
//   validation, so an optimistic transaction that read a key this batch
//   changes still fails its commit.

#include <rocksdb/snapshot.h>
#include <rocksdb/status.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>
#include <rocksdb/write_batch.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::db {

// Whether the store takes writes. A write to the log or a background write
// that fails (a full disk, an I/O error) turns the storage library
// read-only; this keeps why until it takes writes again.
class WriteHealth {
 public:
  std::optional<std::string> problem() const;
  void failed(const rocksdb::Status& status);
  void recovered();

 private:
  mutable std::mutex mu_;
  std::optional<std::string> problem_;
};

// "the disk is full" for a full disk, else "a storage write failed: <status>".
std::string write_problem_text(const rocksdb::Status& status);

// Where the storage library's own warnings and errors go (nowhere without one).
using StorageLog = std::function<void(std::string_view line)>;

// Opens the RocksDB store the way every Txn mode relies on. `health`, when
// given, follows the store's write failures and recoveries. The library
// writes no log file of its own: its warnings and errors go to `log`.
base::Result<std::unique_ptr<rocksdb::OptimisticTransactionDB>> open_rocksdb(
    const std::string& path, bool create_if_missing, std::shared_ptr<WriteHealth> health = nullptr,
    StorageLog log = {});

// Spent transaction handles of one store, kept for the next transactions:
// beginning on an old handle saves allocating its batch and key tracker.
// Must be destroyed before the store it belongs to.
class TxnPool {
 public:
  std::unique_ptr<rocksdb::Transaction> take();
  void give(std::unique_ptr<rocksdb::Transaction> txn);

 private:
  static constexpr size_t kKept = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<rocksdb::Transaction>> free_;
};

// Writers of one key take turns. Every Txn of a store that writes holds the
// stripes of the keys it writes while its commit applies them, and a direct
// Txn may hold a key's stripe from before it reads the key until it ends
// (Txn::hold): that read and the write after it are then one step, with no
// other commit of the key in between. Stripes are taken in ascending order,
// so commits holding several never wait on each other in a circle.
class KeyLocks {
 public:
  static constexpr size_t kStripes = 64;
  using Stripes = uint64_t;  // one bit per stripe
  static constexpr Stripes kAll = ~Stripes{0};

  static Stripes stripe_of(std::string_view key);
  void lock(Stripes stripes);
  void unlock(Stripes stripes);

 private:
  std::array<std::mutex, kStripes> mu_;
};

class Txn {
 public:
  enum class Mode { kOptimistic, kReadOnly, kDirect };

  // `pool`, when given, lends the handle of an optimistic transaction;
  // `locks`, when given, are the store's key locks, which every Txn that
  // writes to the store must then share.
  Txn(rocksdb::OptimisticTransactionDB* db, bool sync, Mode mode = Mode::kOptimistic, TxnPool* pool = nullptr,
      KeyLocks* locks = nullptr);
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  // `for_update` only matters to an optimistic transaction.
  base::Result<std::optional<std::string>> get(const std::string& key, bool for_update = false);
  base::Result<void> put(const std::string& key, std::string_view value);
  base::Result<void> del(const std::string& key);

  // Direct mode with key locks only, at most once: keeps every other writer
  // of `key` out until this Txn commits or ends. Reads of `key` after it see
  // what the commit applies over. Writes go to keys under the held stripe
  // only, so the commit needs no other lock (and cannot wait on one while
  // holding this).
  base::Result<void> hold(const std::string& key);
  // Optimistic mode with key locks only, before the first read or write:
  // keeps every other writer out until this Txn ends and reads from a fresh
  // snapshot, so its commit cannot conflict. For a transaction that lost the
  // race for its keys too often to leave it to chance.
  base::Result<void> hold_all();

  // Calls fn for every key starting with `prefix`, in key order, until fn
  // answers false or fails.
  using Visit = std::function<base::Result<bool>(std::string_view key, std::string_view value)>;
  base::Result<void> scan(const std::string& prefix, const Visit& fn);
  // As scan, but fn names where the walk goes on: a key past the one it was
  // handed, which one iterator seeks to, or nullopt to stop. Skipping a run
  // of keys costs one Seek, not a step per key.
  using SkipVisit =
      std::function<base::Result<std::optional<std::string>>(std::string_view key, std::string_view value)>;
  base::Result<void> skip_scan(const std::string& prefix, const SkipVisit& fn);
  // Deletes every key starting with `prefix`.
  base::Result<void> del_prefix(const std::string& prefix);

  enum class CommitOutcome { kCommitted, kConflict };
  base::Result<CommitOutcome> commit();
  void rollback();

 private:
  base::Result<void> writable(const std::string& key);
  // An iterator over `ro`, which must outlive it (it holds the upper bound).
  std::unique_ptr<rocksdb::Iterator> iterator(const rocksdb::ReadOptions& ro);
  void release();

  rocksdb::OptimisticTransactionDB* db_;
  Mode mode_;
  TxnPool* pool_;
  rocksdb::WriteOptions write_;
  rocksdb::ReadOptions read_;
  std::optional<rocksdb::ManagedSnapshot> snapshot_;  // read-only mode
  std::unique_ptr<rocksdb::Transaction> txn_;         // optimistic mode
  rocksdb::WriteBatch batch_;                         // direct mode
  bool wrote_ = false;
  KeyLocks* locks_;
  KeyLocks::Stripes held_ = 0;     // stripes hold() took
  KeyLocks::Stripes written_ = 0;  // stripes of the keys written
};

}  // namespace vumo::db
