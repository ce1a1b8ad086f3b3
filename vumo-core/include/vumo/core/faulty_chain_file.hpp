#pragma once
// A chain file for tests: the real file (FdChainFile) with faults a test
// plans in a ChainFaults it shares with the file, while the log that took
// the file runs. Syncs can fail, wait a while, or wait at a gate the test
// opens; an append can stop short of its bytes and fail.
//
//   auto faults = std::make_shared<ChainFaults>();
//   auto log = open_event_log(path, std::make_unique<FaultyChainFile>(faults));
//   faults->fail_syncs(1);          // the next sync fails with EIO
//
// A sync goes: counted, then the gate, then the delay, then a planned
// failure or the real sync.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "vumo/core/chain_file.hpp"

namespace vumo::core {

class ChainFaults {
 public:
  // Every sync from now on fails (fail_syncs(kEvery)).
  static constexpr int kEvery = -1;

  // The next `n` syncs fail with `err` (kEvery: all of them; 0: none).
  void fail_syncs(int n, int err = EIO) {
    std::lock_guard lock(mu_);
    failing_syncs_ = n;
    sync_error_ = err;
  }
  // Every sync waits this long first.
  void delay_syncs(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
  }
  // Syncs wait at a gate until open_gate (closed: the ones begun wait too).
  void close_gate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(mu_);
      gate_open_ = true;
    }
    cv_.notify_all();
  }
  // The next append writes only its first `keep` bytes and fails with `err`.
  void cut_next_append(size_t keep, int err = ENOSPC) {
    std::lock_guard lock(mu_);
    short_append_ = std::pair{keep, err};
  }

  // Syncs begun so far (counted before the gate).
  int syncs() const {
    std::lock_guard lock(mu_);
    return syncs_;
  }
  // Waits until `n` syncs have begun; false when the time ran out first.
  bool wait_for_syncs(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return syncs_ >= n; });
  }

  // The file's side: what a sync is to do, after waiting as planned; an
  // errno to fail with, or none for the real sync.
  std::optional<int> before_sync() {
    std::unique_lock lock(mu_);
    ++syncs_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return gate_open_; });
    const auto delay = delay_;
    std::optional<int> fail;
    if (failing_syncs_ != 0) {
      fail = sync_error_;
      if (failing_syncs_ > 0) --failing_syncs_;
    }
    lock.unlock();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return fail;
  }
  // The bytes an append is to write and the errno it then fails with, when
  // it is cut short.
  std::optional<std::pair<size_t, int>> take_short_append() {
    std::lock_guard lock(mu_);
    return std::exchange(short_append_, std::nullopt);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int failing_syncs_ = 0;
  int sync_error_ = EIO;
  std::chrono::milliseconds delay_{0};
  bool gate_open_ = true;
  int syncs_ = 0;
  std::optional<std::pair<size_t, int>> short_append_;
};

// Syncs that fail while this is in scope: the next `n` (kEvery: all).
class FailingChainSyncs {
 public:
  explicit FailingChainSyncs(ChainFaults& faults, int n = ChainFaults::kEvery) : faults_(faults) {
    faults_.fail_syncs(n);
  }
  ~FailingChainSyncs() { faults_.fail_syncs(0); }
  FailingChainSyncs(const FailingChainSyncs&) = delete;
  FailingChainSyncs& operator=(const FailingChainSyncs&) = delete;

 private:
  ChainFaults& faults_;
};

class FaultyChainFile final : public ChainFile {
 public:
  explicit FaultyChainFile(std::shared_ptr<ChainFaults> faults) : faults_(std::move(faults)) {}

  base::Result<void, int> open(const std::filesystem::path& path) override { return real_.open(path); }
  base::Result<void, int> append(std::string_view bytes) override {
    if (auto cut = faults_->take_short_append()) {
      (void)real_.append(bytes.substr(0, std::min(cut->first, bytes.size())));
      return cut->second;
    }
    return real_.append(bytes);
  }
  base::Result<void, int> sync() override {
    if (auto err = faults_->before_sync()) return *err;
    return real_.sync();
  }
  base::Result<void, int> cut(uint64_t size) override { return real_.cut(size); }
  base::Result<size_t, int> read_at(uint64_t offset, std::span<char> out) override {
    return real_.read_at(offset, out);
  }
  base::Result<uint64_t, int> size() override { return real_.size(); }

 private:
  std::shared_ptr<ChainFaults> faults_;
  FdChainFile real_;
};

}  // namespace vumo::core
