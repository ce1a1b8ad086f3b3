#pragma once
// One unit of storage work for a block of statements, in one of three modes:
// - optimistic: a RocksDB optimistic transaction. Reads see its own writes;
//   keys read "for update" and keys written are checked for concurrent
//   changes at commit. A transaction that wrote nothing is rolled back, so a
//   read puts nothing in the write-ahead log.
// - read-only: reads from one snapshot, nothing to commit; writing is a fault.
// - direct: reads the latest data, unchecked; writes gather in one batch
//   that commit() applies atomically through the store. For writes whose
//   outcome depends on nothing they read (see exec.cpp): the store is opened
//   with serial validation, so an optimistic transaction that read a key this
//   batch changes still fails its commit.

#include <rocksdb/snapshot.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>
#include <rocksdb/write_batch.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::db {

// Opens the RocksDB store the way every Txn mode relies on.
base::Result<std::unique_ptr<rocksdb::OptimisticTransactionDB>> open_rocksdb(const std::string& path,
                                                                             bool create_if_missing);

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

class Txn {
 public:
  enum class Mode { kOptimistic, kReadOnly, kDirect };

  // `pool`, when given, lends the handle of an optimistic transaction.
  Txn(rocksdb::OptimisticTransactionDB* db, bool sync, Mode mode = Mode::kOptimistic, TxnPool* pool = nullptr);
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  // `for_update` only matters to an optimistic transaction.
  base::Result<std::optional<std::string>> get(const std::string& key, bool for_update = false);
  base::Result<void> put(const std::string& key, std::string_view value);
  base::Result<void> del(const std::string& key);

  // Calls fn for every key starting with `prefix`, in key order, until fn
  // answers false or fails.
  using Visit = std::function<base::Result<bool>(std::string_view key, std::string_view value)>;
  base::Result<void> scan(const std::string& prefix, const Visit& fn);
  // Deletes every key starting with `prefix`.
  base::Result<void> del_prefix(const std::string& prefix);

  enum class CommitOutcome { kCommitted, kConflict };
  base::Result<CommitOutcome> commit();
  void rollback();

 private:
  base::Result<void> writable() const;

  rocksdb::OptimisticTransactionDB* db_;
  Mode mode_;
  TxnPool* pool_;
  rocksdb::WriteOptions write_;
  rocksdb::ReadOptions read_;
  std::optional<rocksdb::ManagedSnapshot> snapshot_;  // read-only mode
  std::unique_ptr<rocksdb::Transaction> txn_;         // optimistic mode
  rocksdb::WriteBatch batch_;                         // direct mode
  bool wrote_ = false;
};

}  // namespace vumo::db
