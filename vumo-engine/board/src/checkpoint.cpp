#include "vumo/engine/board/checkpoint.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "board_copy.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/engine/board/chain_break.hpp"
#include "vumo/engine/board/wire_mirror.hpp"

namespace vumo::engine::board {

namespace {

// The record's seq; 0 without a chain open, none when the append failed.
std::optional<uint64_t> append_checkpoint_record(Chain& chain, uint64_t stamped_seq,
                                                 const std::optional<std::filesystem::path>& path, const LogFn& log) {
  auto seq = chain.with_log([&](core::ChainLog& log_file) -> std::optional<uint64_t> {
    core::EventInput ev;
    ev.event_class = core::EventClass::Control;
    ev.actor = core::ActorSystem{};
    ev.kind = "chain.checkpoint";
    ev.payload = {{"last_seq", stamped_seq}, {"snapshot_path", path ? path->string() : std::string()}};
    if (auto a = core::append_chain_event(log_file, std::move(ev), true); !a) {
      report_persist_failure("chain append", "chain.checkpoint", std::nullopt, a.error(), log);
      return std::nullopt;
    }
    return log_file.last_seq();
  });
  return seq ? *seq : std::optional<uint64_t>(0);
}

// `retire`: a kept board that this snapshot no longer needs, removed only
// once the snapshot is on disk.
void write_snapshot_file(const std::filesystem::path& path, const core::GridSnapshot& board,
                         const core::SecretKey* seal_key, const std::optional<std::filesystem::path>& retire,
                         const CompanionWrite& companion, const LogFn& log) {
  core::SecretSealing sealing{seal_key};
  auto text = core::serialize_grid_snapshot(board, &sealing);
  if (!text) {
    report_persist_failure("snapshot serialize", "snapshot", std::nullopt, text.error(), log);
    return;
  }
  if (auto w = core::write_private_file(path, *text); !w) {
    report_persist_failure("snapshot write", path.string(), std::nullopt, w.error(), log);
    return;
  }
  log(LogLevel::kInfo, fmt::format("[engine] persisted snapshot to {}", path.string()));
  if (companion) companion(log);
  if (retire) retire_kept_base(*retire, log);
}

// The kept board goes only with a snapshot that no longer names unapplied
// records; one that still does (a later break) needs it.
std::optional<std::filesystem::path> retire_with(const EngineSnapshot& snapshot) {
  if (snapshot.board.unapplied_from) return std::nullopt;
  return snapshot.retired_base;
}

}  // namespace

std::string checkpoint_line(uint64_t record_seq) {
  return fmt::format("CHKPT   chain checkpoint (seq {})", record_seq);
}

std::optional<uint64_t> write_chain_checkpoint(Chain& chain, EngineSnapshot& snapshot, const LogFn& log,
                                               SnapshotWriter* writer, std::optional<core::GridSnapshot> copied,
                                               bool announce, CompanionWrite companion) {
  chain.with_log([&](core::ChainLog& log_file) {
    if (auto f = core::flush_chain(log_file); !f)
      report_persist_failure("chain flush before checkpoint", "chain", std::nullopt, f.error(), log);
    // The stamp names the last line on disk, never one still buffered: a
    // restart then finds every record the snapshot claims to include.
    const core::ChainPosition at = log_file.durable_position();
    snapshot.board.last_seq = at.seq;
    snapshot.board.last_hash = at.hash;
    snapshot.board.last_offset = at.offset;
    return 0;
  });
  const uint64_t stamped = snapshot.board.last_seq;
  snapshot.reseal = false;

  if (!snapshot.path) {
    report_persist_failure("snapshot persist", "snapshot", std::nullopt, "no resolved path", log);
  } else if (writer) {
    // A copy of the board costs the frame far less than its text: the
    // writer's thread serialises it. The copy goes into a board the writer
    // is done with, so it writes only what changed since that one and
    // reuses its memory.
    core::GridSnapshot copy;
    if (copied) {
      copy = std::move(*copied);
      copy.last_seq = snapshot.board.last_seq;
      copy.last_hash = snapshot.board.last_hash;
      copy.last_offset = snapshot.board.last_offset;
    } else {
      copy = writer->take_spare_board();
      copy_board_into(copy, snapshot.board);
    }
    writer->submit(chain, *snapshot.path, std::move(copy), stamped, retire_with(snapshot), snapshot.seal_key, announce,
                   std::move(companion));
    return std::nullopt;
  } else {
    write_snapshot_file(*snapshot.path, snapshot.board, snapshot.seal_key.get(), retire_with(snapshot), companion, log);
  }
  return append_checkpoint_record(chain, stamped, snapshot.path, log);
}

struct SnapshotWriter::Impl {
  struct Job {
    Chain chain;
    std::filesystem::path path;
    core::GridSnapshot board;
    uint64_t stamped_seq = 0;
    std::optional<std::filesystem::path> retire;
    std::shared_ptr<const core::SecretKey> seal_key;
    bool announce = false;
    CompanionWrite companion;
  };

  LogFn log;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::optional<Job> pending;
  // A board no job needs any more, kept for the next copy to reuse.
  std::optional<core::GridSnapshot> spare;
  std::vector<uint64_t> announced;
  bool busy = false;
  bool stopping = false;
  std::chrono::milliseconds interval{0};
  std::optional<std::chrono::steady_clock::time_point> last_start;
  // Callers of drain() waiting: the pending job goes without its wait.
  int hurried = 0;
  std::jthread thread;

  // Under `mu`. Answers the board when there is a spare already, for the
  // caller to free outside the lock.
  std::optional<core::GridSnapshot> keep_spare(core::GridSnapshot&& board) {
    if (spare) return std::move(board);
    spare = std::move(board);
    return std::nullopt;
  }

  void write(Job& job) {
    write_snapshot_file(job.path, job.board, job.seal_key.get(), job.retire, job.companion, log);
    const auto seq = append_checkpoint_record(job.chain, job.stamped_seq, job.path, log);
    if (!job.announce || !seq) return;
    std::lock_guard lock(mu);
    announced.push_back(*seq);
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return pending || stopping; });
      if (!pending) return;
      // Newer boards handed over meanwhile replace this one, so the write
      // that follows carries the latest of them.
      if (last_start && interval.count() > 0) {
        cv.wait_until(lock, *last_start + interval, [&] { return stopping || hurried > 0; });
      }
      std::optional<Job> job = std::exchange(pending, std::nullopt);
      busy = true;
      last_start = std::chrono::steady_clock::now();
      lock.unlock();
      write(*job);
      lock.lock();
      std::optional<core::GridSnapshot> unused = keep_spare(std::move(job->board));
      busy = false;
      cv.notify_all();
      lock.unlock();
      job.reset();
      unused.reset();
      lock.lock();
    }
  }
};

SnapshotWriter::SnapshotWriter(LogFn log, std::chrono::milliseconds interval) : impl_(std::make_unique<Impl>()) {
  impl_->log = std::move(log);
  impl_->interval = interval;
  // Serialising a board takes a while: it must not take the frame thread's
  // CPU when the frame wakes it.
  impl_->thread = base::spawn_named("vumo-snapshot", [impl = impl_.get()] {
    (void)base::mark_current_thread_background();
    impl->run();
  });
}

SnapshotWriter::~SnapshotWriter() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void SnapshotWriter::submit(Chain chain, std::filesystem::path path, core::GridSnapshot board, uint64_t stamped_seq,
                            std::optional<std::filesystem::path> retire,
                            std::shared_ptr<const core::SecretKey> seal_key, bool announce, CompanionWrite companion) {
  Impl::Job job{std::move(chain),  std::move(path),     std::move(board), stamped_seq,
                std::move(retire), std::move(seal_key), announce,         std::move(companion)};
  std::optional<Impl::Job> replaced;  // freed outside the lock
  std::optional<core::GridSnapshot> unused;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->pending && impl_->pending->announce) job.announce = true;
    replaced = std::exchange(impl_->pending, std::move(job));
    if (replaced) unused = impl_->keep_spare(std::move(replaced->board));
  }
  impl_->cv.notify_all();
}

std::vector<uint64_t> SnapshotWriter::take_announced() {
  std::lock_guard lock(impl_->mu);
  return std::exchange(impl_->announced, {});
}

core::GridSnapshot SnapshotWriter::take_spare_board() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->spare) return {};
  core::GridSnapshot board = std::move(*impl_->spare);
  impl_->spare.reset();
  return board;
}

bool SnapshotWriter::would_start_now() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->pending || impl_->busy) return false;
  if (!impl_->last_start || impl_->interval.count() <= 0) return true;
  return std::chrono::steady_clock::now() >= *impl_->last_start + impl_->interval;
}

void SnapshotWriter::drain() {
  std::unique_lock lock(impl_->mu);
  ++impl_->hurried;
  impl_->cv.notify_all();
  impl_->cv.wait(lock, [&] { return !impl_->pending && !impl_->busy; });
  --impl_->hurried;
}

namespace {

SnapshotWriter* writer_of(const ecs::World& w) {
  const auto* res = w.get_resource<SnapshotWriterRes>();
  return res ? res->writer.get() : nullptr;
}

CompanionWrite companion_of(const ecs::World& w, const EngineSnapshot& es) {
  const auto* res = w.get_resource<CheckpointCompanion>();
  if (res == nullptr || !res->capture || !es.path) return {};
  return res->capture(w, *es.path);
}

}  // namespace

void checkpoint_board(const ecs::World& w, Chain* chain, EngineSnapshot& es, bool wait) {
  SnapshotWriter* writer = writer_of(w);
  Chain none;
  write_chain_checkpoint(chain ? *chain : none, es, board_log_fn(w), writer, std::nullopt, false, companion_of(w, es));
  if (writer && wait) writer->drain();
}

CheckpointCopy copy_for_checkpoint(const ecs::World& w, EngineSnapshot& es) {
  SnapshotWriter* writer = writer_of(w);
  if (!writer || !es.path) return {};
  core::GridSnapshot copy = writer->take_spare_board();
  copy_board_into(copy, es.board);
  return {std::move(copy)};
}

bool checkpoint_would_start(const ecs::World& w) {
  const SnapshotWriter* writer = writer_of(w);
  return !writer || writer->would_start_now();
}

uint64_t chain_bytes_past_stamp(Chain& chain, const EngineSnapshot& es) {
  const uint64_t stamped = es.board.last_offset.value_or(0);
  auto at = chain.with_log([&](core::ChainLog& log_file) { return log_file.durable_position().offset; });
  return at && *at > stamped ? *at - stamped : 0;
}

void checkpoint_board(const ecs::World& w, Chain* chain, EngineSnapshot& es, CheckpointCopy copy) {
  Chain none;
  write_chain_checkpoint(chain ? *chain : none, es, board_log_fn(w), writer_of(w), std::move(copy.board), false,
                         companion_of(w, es));
}

std::optional<std::string> checkpoint_board_told(const ecs::World& w, Chain* chain, EngineSnapshot& es,
                                                 CheckpointCopy copy) {
  Chain none;
  auto seq = write_chain_checkpoint(chain ? *chain : none, es, board_log_fn(w), writer_of(w), std::move(copy.board),
                                    /*announce=*/true, companion_of(w, es));
  if (!seq) return std::nullopt;
  return checkpoint_line(*seq);
}

void write_checkpoint_companion(const ecs::World& w, const EngineSnapshot& es) {
  if (CompanionWrite companion = companion_of(w, es)) companion(board_log_fn(w));
}

std::vector<std::string> take_checkpoint_lines(const ecs::World& w) {
  std::vector<std::string> lines;
  if (SnapshotWriter* writer = writer_of(w)) {
    for (uint64_t seq : writer->take_announced()) lines.push_back(checkpoint_line(seq));
  }
  return lines;
}

}  // namespace vumo::engine::board
