#pragma once
// One optimistic RocksDB transaction. Reads see the transaction's own writes;
// keys read "for update" are checked for concurrent changes at commit.

#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::db {

class Txn {
 public:
  Txn(rocksdb::OptimisticTransactionDB* db, bool sync);
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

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
  rocksdb::OptimisticTransactionDB* db_;
  rocksdb::ReadOptions read_;
  std::unique_ptr<rocksdb::Transaction> txn_;
};

}  // namespace vumo::db
