#pragma once
// The chain checkpoint: makes what was appended durable, stamps the board
// with the chain's position (last_seq, last_hash), replaces the snapshot
// file atomically (temporary owner-only file, fsync, rename, folder fsync)
// and then records "chain.checkpoint" in the chain. The checkpoint record is
// not covered by the stamp, so start-up admission never replays it. A board
// kept from before a chain break (EngineSnapshot::retired_base) is removed
// after the first snapshot written without the break's keys. The board's
// webhook secrets and fetch header values are sealed in the file with
// EngineSnapshot::seal_key; the board in memory keeps them plain.
//
// No failure stops it: each is reported through report_persist_failure and
// the remaining steps still run.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::board {

class SnapshotWriter;

// A file a checkpoint writes beside the snapshot, after it, on the thread
// that writes the snapshot: made on the checkpoint's own thread from the
// state as it stands then.
using CompanionWrite = std::function<void(const LogFn& log)>;

// World resource: what each checkpoint of the world (checkpoint_board,
// checkpoint_board_told) writes beside a snapshot at `snapshot`. `capture`
// runs on the frame thread and answers nothing when there is nothing to write.
struct CheckpointCompanion {
  std::function<CompanionWrite(const ecs::World& w, const std::filesystem::path& snapshot)> capture;
};

// Everything on the calling thread. With a writer, only the stamp and a copy
// of the board are made here; the serialisation, the file write (whose
// fsyncs cost more than a frame on a slow disk) and the checkpoint record
// follow on the writer's thread, in the same order.
// `copied`: the board already copied for the writer (copy_for_checkpoint),
// unchanged since. `announce`: the writer keeps the record's seq for
// take_announced_checkpoints. `companion` is written right after the
// snapshot file, before the checkpoint record. Answers the seq of the checkpoint record when
// it was appended here (0 with no chain open), none when that is left to
// the writer or the append failed.
std::optional<uint64_t> write_chain_checkpoint(Chain& chain, EngineSnapshot& snapshot, const LogFn& log,
                                               SnapshotWriter* writer = nullptr,
                                               std::optional<core::GridSnapshot> copied = std::nullopt,
                                               bool announce = false, CompanionWrite companion = {});

// The line clients are told a checkpoint with: "CHKPT   chain checkpoint
// (seq N)", N the seq of its "chain.checkpoint" record.
std::string checkpoint_line(uint64_t record_seq);

// The board's checkpoint with the world's log; without a Chain resource the
// snapshot is still written. With a SnapshotWriterRes in the world the file
// write and the checkpoint record are left to its thread; `wait` then waits
// for them (in order with the checkpoints handed over before), for callers
// whose next line says the board is persisted.
void checkpoint_board(const ecs::World& w, Chain* chain, EngineSnapshot& es, bool wait = false);

// The board's copy for the snapshot writer, made ahead of its checkpoint so
// that it can be made while the chain syncs (begin_flush): the copy needs
// nothing of the chain, the stamp does. None without a writer. The board
// must not change between the copy and checkpoint_board.
struct CheckpointCopy {
  std::optional<core::GridSnapshot> board;
};
CheckpointCopy copy_for_checkpoint(const ecs::World& w, EngineSnapshot& es);
// Whether a checkpoint handed over now would be written at once: true
// without a writer (the checkpoint is written on the calling thread) and
// when the writer is free and its interval has passed. A frame that changes
// the board while the writer would hold its board back can leave the copy to
// a later frame: only the last board handed over before a write is written.
bool checkpoint_would_start(const ecs::World& w);

// How far the chain's synced lines run past the snapshot's stamp, in bytes:
// what the next start reads and verifies before it is ready. Records that
// leave the board as it is (webhooks) grow it too, so the stamp is moved on
// when it passes these bounds: while running, and at shutdown.
inline constexpr uint64_t kStampLagRunning = 64ull * 1024 * 1024;
inline constexpr uint64_t kStampLagAtShutdown = 1024 * 1024;
uint64_t chain_bytes_past_stamp(Chain& chain, const EngineSnapshot& es);
void checkpoint_board(const ecs::World& w, Chain* chain, EngineSnapshot& es, CheckpointCopy copy);

// The checkpoint of a caller that tells clients of it: the CHKPT line at
// once when the record was written here; with a writer the line comes from
// take_checkpoint_lines once the writer has recorded it (none when the
// append fails there).
std::optional<std::string> checkpoint_board_told(const ecs::World& w, Chain* chain, EngineSnapshot& es,
                                                 CheckpointCopy copy = {});
// Writes what the world's CheckpointCompanion keeps beside the snapshot,
// now and on the calling thread, without a checkpoint: for a stop whose last
// frames owed none (the companion's state may have moved on without the
// board changing).
void write_checkpoint_companion(const ecs::World& w, const EngineSnapshot& es);

// The CHKPT lines of the told checkpoints the writer has recorded since the
// last call, in order.
std::vector<std::string> take_checkpoint_lines(const ecs::World& w);

// How far apart the writer starts its snapshot writes unless told otherwise.
// The chain is the record of truth, so a snapshot written later costs only
// replay at the next start (the records of at most this long), never data.
inline constexpr std::chrono::milliseconds kDefaultSnapshotInterval{500};

// One thread ("vumo-snapshot") that writes checkpoints in the order they
// were handed over. A job not yet started is replaced by a newer one (its
// board is older than the one the new job carries), so a slow disk costs
// snapshots, never frames. Writes start at least `interval` apart: a board
// changing every frame is written about once per interval, not once per
// frame, and the last board handed over is written at most `interval` after
// the write before it, so a board that goes quiet is on disk soon after
// (zero: each job as soon as the thread is free). Each written snapshot is
// followed by its "chain.checkpoint" record, appended without a sync (the
// frame thread's next flush carries it); the stamp was taken from the
// durable chain before the job was handed over. drain() and the destructor
// write the job still pending without waiting out the interval; the
// destructor then joins. `log` is called from that thread.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(LogFn log, std::chrono::milliseconds interval = kDefaultSnapshotInterval);
  ~SnapshotWriter();
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  // `retire`: a kept board to remove once this snapshot is written;
  // `seal_key`: the key its secrets are sealed with (none: as they stand);
  // `announce`: keep the seq of its checkpoint record for take_announced()
  // (a job replacing an announced one is announced too: its record stands
  // for both); `companion`: written after the snapshot file.
  void submit(Chain chain, std::filesystem::path path, core::GridSnapshot board, uint64_t stamped_seq,
              std::optional<std::filesystem::path> retire = std::nullopt,
              std::shared_ptr<const core::SecretKey> seal_key = nullptr, bool announce = false,
              CompanionWrite companion = {});
  // The seqs of the announced jobs' checkpoint records appended since the
  // last call (0 for a job without a chain open), in order.
  std::vector<uint64_t> take_announced();
  // Writes the pending job now and waits until every job handed over so far
  // is done.
  void drain();
  // A board whose job is done or was replaced, with its contents unspecified
  // (an empty board when there is none): assigning the next board to submit
  // into it reuses its memory.
  core::GridSnapshot take_spare_board();
  // No job pending or being written, and the interval since the last write
  // has passed: a job handed over now starts at once.
  bool would_start_now() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// World resource holding the writer.
struct SnapshotWriterRes {
  std::shared_ptr<SnapshotWriter> writer;
};

}  // namespace vumo::engine::board
