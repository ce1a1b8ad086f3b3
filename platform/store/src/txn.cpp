#include "txn.hpp"

#include <rocksdb/env.h>
#include <rocksdb/listener.h>
#include <rocksdb/options.h>

#include <bit>
#include <cstdarg>
#include <cstdio>

#include "codec.hpp"

namespace vumo::db {

namespace {

// The library's info log, in place of its LOG file. That file is written
// through the same kind of writer as the data files, and once a write of it
// failed (a full disk) the next one stops the process on an assertion of the
// distribution's build; lines handed here never touch the disk.
class ForwardingLogger : public rocksdb::Logger {
 public:
  explicit ForwardingLogger(StorageLog log)
      : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL), log_(std::move(log)) {}

  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list ap) override { Logv(rocksdb::InfoLogLevel::INFO_LEVEL, format, ap); }
  void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) override {
    if (!log_ || level < GetInfoLogLevel()) return;
    char line[1024];
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    if (n < 0) return;
    log_(std::string_view(line, std::min(static_cast<size_t>(n), sizeof line - 1)));
  }

 private:
  StorageLog log_;
};

class HealthListener : public rocksdb::EventListener {
 public:
  explicit HealthListener(std::shared_ptr<WriteHealth> health) : health_(std::move(health)) {}
  void OnBackgroundError(rocksdb::BackgroundErrorReason, rocksdb::Status* error) override {
    if (error && !error->ok()) health_->failed(*error);
  }
  // The owner of the store tries again on a schedule of its own (resume), so
  // the library starts no recovery thread of its own, which would answer
  // that try with "busy" until its next round.
  void OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason, rocksdb::Status, bool* auto_recovery) override {
    if (auto_recovery) *auto_recovery = false;
  }
  void OnErrorRecoveryEnd(const rocksdb::BackgroundErrorRecoveryInfo& info) override {
    if (info.new_bg_error.ok()) health_->recovered();
  }

 private:
  std::shared_ptr<WriteHealth> health_;
};

}  // namespace

std::optional<std::string> WriteHealth::problem() const {
  std::lock_guard lock(mu_);
  return problem_;
}

void WriteHealth::failed(const rocksdb::Status& status) {
  std::lock_guard lock(mu_);
  problem_ = write_problem_text(status);
}

void WriteHealth::recovered() {
  std::lock_guard lock(mu_);
  problem_.reset();
}

std::string write_problem_text(const rocksdb::Status& status) {
  if (status.IsNoSpace() || status.ToString().find("No space left on device") != std::string::npos) {
    return "the disk is full";
  }
  return "a storage write failed: " + status.ToString();
}

base::Result<std::unique_ptr<rocksdb::OptimisticTransactionDB>> open_rocksdb(const std::string& path,
                                                                             bool create_if_missing,
                                                                             std::shared_ptr<WriteHealth> health,
                                                                             StorageLog log) {
  rocksdb::Options opts;
  opts.create_if_missing = create_if_missing;
  opts.info_log = std::make_shared<ForwardingLogger>(std::move(log));
  if (health) opts.listeners.push_back(std::make_shared<HealthListener>(std::move(health)));
  opts.IncreaseParallelism(2);
  // Serial validation checks a transaction's keys inside the write queue,
  // after every earlier write, batches written directly included. (Parallel
  // validation checks before joining the queue, so a direct write landing in
  // between would go unseen and the transaction would commit on a stale read.)
  rocksdb::OptimisticTransactionDBOptions occ;
  occ.validate_policy = rocksdb::OccValidationPolicy::kValidateSerial;
  std::vector<rocksdb::ColumnFamilyDescriptor> families{{rocksdb::kDefaultColumnFamilyName, opts}};
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  const auto st = rocksdb::OptimisticTransactionDB::Open(opts, occ, path, families, &handles, &raw);
  if (!st.ok()) return base::Err("could not open the store at '{}': {}", path, st.ToString());
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db(raw);
  // The store keeps its own handle on the default family.
  for (auto* h : handles) db->DestroyColumnFamilyHandle(h).PermitUncheckedError();
  return db;
}

std::unique_ptr<rocksdb::Transaction> TxnPool::take() {
  std::lock_guard lock(mu_);
  if (free_.empty()) return nullptr;
  auto txn = std::move(free_.back());
  free_.pop_back();
  return txn;
}

void TxnPool::give(std::unique_ptr<rocksdb::Transaction> txn) {
  std::lock_guard lock(mu_);
  if (free_.size() < kKept) free_.push_back(std::move(txn));
}

KeyLocks::Stripes KeyLocks::stripe_of(std::string_view key) {
  return Stripes{1} << (std::hash<std::string_view>()(key) % kStripes);
}

void KeyLocks::lock(Stripes stripes) {
  for (Stripes left = stripes; left; left &= left - 1) mu_[std::countr_zero(left)].lock();
}

void KeyLocks::unlock(Stripes stripes) {
  for (Stripes left = stripes; left; left &= left - 1) mu_[std::countr_zero(left)].unlock();
}

Txn::Txn(rocksdb::OptimisticTransactionDB* db, bool sync, Mode mode, TxnPool* pool, KeyLocks* locks)
    : db_(db), mode_(mode), pool_(pool), locks_(locks) {
  write_.sync = sync;
  if (mode_ == Mode::kOptimistic) {
    rocksdb::OptimisticTransactionOptions opts;
    opts.set_snapshot = true;
    auto old = pool_ ? pool_->take() : nullptr;
    // Begun on `old`, the transaction is that same handle.
    rocksdb::Transaction* begun = db_->BeginTransaction(write_, opts, old.get());
    if (begun == old.get()) old.release();
    txn_.reset(begun);
    read_.snapshot = txn_->GetSnapshot();
  } else if (mode_ == Mode::kReadOnly) {
    read_.snapshot = snapshot_.emplace(db_).snapshot();
  }
}

Txn::~Txn() {
  release();
  if (txn_) {
    txn_->Rollback().PermitUncheckedError();
    txn_->ClearSnapshot();
    if (pool_) pool_->give(std::move(txn_));
  }
}

base::Result<void> Txn::writable(const std::string& key) {
  // Statements are sorted into modes before they run; a write here is a fault
  // of that sorting, refused rather than applied outside a transaction.
  if (mode_ == Mode::kReadOnly) return base::Err("storage write in a read-only statement");
  if (!locks_) return base::Ok();
  const auto stripe = KeyLocks::stripe_of(key);
  // Likewise a write beside a held key: its stripe could only be taken out of
  // order, so the write is refused rather than left unguarded.
  if (held_ && !(held_ & stripe)) return base::Err("storage write beside the key this statement holds");
  written_ |= stripe;
  return base::Ok();
}

base::Result<void> Txn::hold(const std::string& key) {
  if (mode_ != Mode::kDirect || !locks_ || held_) return base::Err("storage key hold outside a single direct write");
  const auto stripe = KeyLocks::stripe_of(key);
  locks_->lock(stripe);
  held_ = stripe;
  return base::Ok();
}

base::Result<void> Txn::hold_all() {
  if (mode_ != Mode::kOptimistic || !locks_ || held_ || wrote_) {
    return base::Err("storage hold of every key outside a fresh transaction");
  }
  locks_->lock(KeyLocks::kAll);
  held_ = KeyLocks::kAll;
  // Writes that landed before the locks were taken are in the new snapshot.
  txn_->SetSnapshot();
  read_.snapshot = txn_->GetSnapshot();
  return base::Ok();
}

void Txn::release() {
  if (held_) locks_->unlock(held_);
  held_ = 0;
}

base::Result<std::optional<std::string>> Txn::get(const std::string& key, bool for_update) {
  std::string value;
  rocksdb::Status s;
  if (!txn_)
    s = db_->Get(read_, key, &value);
  else if (for_update)
    s = txn_->GetForUpdate(read_, key, &value);
  else
    s = txn_->Get(read_, key, &value);
  if (s.IsNotFound()) return std::optional<std::string>();
  if (!s.ok()) return base::Err("storage read failed: {}", s.ToString());
  return std::optional<std::string>(std::move(value));
}

base::Result<void> Txn::put(const std::string& key, std::string_view value) {
  VUMO_TRY(writable(key));
  const rocksdb::Slice v(value.data(), value.size());
  const auto s = txn_ ? txn_->Put(key, v) : batch_.Put(key, v);
  if (!s.ok()) return base::Err("storage write failed: {}", s.ToString());
  wrote_ = true;
  return base::Ok();
}

base::Result<void> Txn::del(const std::string& key) {
  VUMO_TRY(writable(key));
  const auto s = txn_ ? txn_->Delete(key) : batch_.Delete(key);
  if (!s.ok()) return base::Err("storage write failed: {}", s.ToString());
  wrote_ = true;
  return base::Ok();
}

base::Result<void> Txn::scan(const std::string& prefix, const Visit& fn) {
  const std::string end = codec::prefix_end(prefix);
  rocksdb::ReadOptions ro = read_;
  rocksdb::Slice upper(end);
  if (!end.empty()) ro.iterate_upper_bound = &upper;
  auto it = iterator(ro);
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

base::Result<void> Txn::skip_scan(const std::string& prefix, const SkipVisit& fn) {
  const std::string end = codec::prefix_end(prefix);
  rocksdb::ReadOptions ro = read_;
  rocksdb::Slice upper(end);
  if (!end.empty()) ro.iterate_upper_bound = &upper;
  auto it = iterator(ro);
  for (it->Seek(prefix); it->Valid();) {
    const auto k = it->key();
    if (!k.starts_with(prefix)) break;
    const auto v = it->value();
    auto next = fn(std::string_view(k.data(), k.size()), std::string_view(v.data(), v.size()));
    if (!next) return std::move(next).take_error();
    if (!*next) return base::Ok();
    // A target at or before this key would walk in place for ever.
    if (rocksdb::Slice(**next).compare(k) <= 0) return base::Err("storage skip scan did not move forward");
    it->Seek(**next);
  }
  if (!it->status().ok()) return base::Err("storage scan failed: {}", it->status().ToString());
  return base::Ok();
}

std::unique_ptr<rocksdb::Iterator> Txn::iterator(const rocksdb::ReadOptions& ro) {
  // A direct batch is not read back: its statements read before they write.
  return std::unique_ptr<rocksdb::Iterator>(txn_ ? txn_->GetIterator(ro) : db_->NewIterator(ro));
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
  if (!wrote_) {
    // Nothing to apply: committing would only log an empty batch. What was
    // read was read from one snapshot, so the statements hold as of it.
    rollback();
    return CommitOutcome::kCommitted;
  }
  // The held stripe covers every key written (writable() saw to that).
  const KeyLocks::Stripes taken = locks_ ? written_ & ~held_ : 0;
  if (taken) locks_->lock(taken);
  const auto s = txn_ ? txn_->Commit() : db_->Write(write_, &batch_);
  if (taken) locks_->unlock(taken);
  release();
  written_ = 0;
  if (s.ok()) {
    batch_.Clear();
    wrote_ = false;
    return CommitOutcome::kCommitted;
  }
  if (s.IsBusy() || s.IsTryAgain()) return CommitOutcome::kConflict;
  return base::Err("storage commit failed: {}", s.ToString());
}

void Txn::rollback() {
  if (txn_) txn_->Rollback().PermitUncheckedError();
  batch_.Clear();
  wrote_ = false;
  written_ = 0;
  release();
}

}  // namespace vumo::db
