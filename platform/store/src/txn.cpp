#include "txn.hpp"

#include "codec.hpp"

namespace vumo::db {

Txn::Txn(rocksdb::OptimisticTransactionDB* db, bool sync) : db_(db) {
  rocksdb::OptimisticTransactionOptions opts;
  opts.set_snapshot = true;
  rocksdb::WriteOptions write;
  write.sync = sync;
  txn_.reset(db_->BeginTransaction(write, opts));
  read_.snapshot = txn_->GetSnapshot();
}

Txn::~Txn() {
  if (txn_) txn_->Rollback().PermitUncheckedError();
}

base::Result<std::optional<std::string>> Txn::get(const std::string& key, bool for_update) {
  std::string value;
  const auto s = for_update ? txn_->GetForUpdate(read_, key, &value) : txn_->Get(read_, key, &value);
  if (s.IsNotFound()) return std::optional<std::string>();
  if (!s.ok()) return base::Err("storage read failed: {}", s.ToString());
  return std::optional<std::string>(std::move(value));
}

base::Result<void> Txn::put(const std::string& key, std::string_view value) {
  const auto s = txn_->Put(key, rocksdb::Slice(value.data(), value.size()));
  if (!s.ok()) return base::Err("storage write failed: {}", s.ToString());
  return base::Ok();
}

base::Result<void> Txn::del(const std::string& key) {
  const auto s = txn_->Delete(key);
  if (!s.ok()) return base::Err("storage write failed: {}", s.ToString());
  return base::Ok();
}

base::Result<void> Txn::scan(const std::string& prefix, const Visit& fn) {
  const std::string end = codec::prefix_end(prefix);
  rocksdb::ReadOptions ro = read_;
  rocksdb::Slice upper(end);
  if (!end.empty()) ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(txn_->GetIterator(ro));
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    const auto k = it->key();
    if (!k.starts_with(prefix)) break;
    const auto v = it->value();
    auto more = fn(std::string_view(k.data(), k.size()), std::string_view(v.data(), v.size()));
    if (!more) return std::move(more).take_error();
    if (!*more) return base::Ok();
  }
  if (!it->status().ok()) return base::Err("storage scan failed: {}", it->status().ToString());
  return base::Ok();
}

base::Result<void> Txn::del_prefix(const std::string& prefix) {
  std::vector<std::string> keys;
  VUMO_TRY(scan(prefix, [&](std::string_view k, std::string_view) -> base::Result<bool> {
    keys.emplace_back(k);
    return true;
  }));
  for (const auto& k : keys) VUMO_TRY(del(k));
  return base::Ok();
}

base::Result<Txn::CommitOutcome> Txn::commit() {
  const auto s = txn_->Commit();
  if (s.ok()) return CommitOutcome::kCommitted;
  if (s.IsBusy() || s.IsTryAgain()) return CommitOutcome::kConflict;
  return base::Err("storage commit failed: {}", s.ToString());
}

void Txn::rollback() { txn_->Rollback().PermitUncheckedError(); }

}  // namespace vumo::db
