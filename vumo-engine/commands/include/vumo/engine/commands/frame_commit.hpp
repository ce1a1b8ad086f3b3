#pragma once
// The frame's one chain commit and everything that waits for it.
//
// During Update the systems that change the board append their chain events
// without a sync, mark the board changed, collect the lines clients are to
// see (FrameCommit) and hold their answers to outside requests
// (runtime::wires::FrameReplies). Once a frame, after Update and before anything is
// sent to a client, commit_frame settles all of it:
//
//   1. one group commit: the chain's buffered lines are handed to its sync
//      thread, the board is copied for the snapshot meanwhile, and the sync
//      is waited for (or not, handed on: below);
//   2. the checkpoint, when the board changed (the snapshot writer's thread
//      writes the file); while the writer would only hold the board back
//      (busy, or within its interval) the checkpoint is owed instead, and
//      the first frame the writer would start it hands the board over then:
//      a board changing every frame is copied once per write, not once per
//      frame;
//   3. the held answers: as given when the commit succeeded, else in their
//      not-saved form (503), so nothing is acknowledged before it is on
//      disk;
//   4. the collected lines, to every client link.
//
// A frame in which nothing waits costs nothing; a frame that only holds
// answers claiming nothing (refusals, reads) releases them without a sync.
// The commit fails when the sync fails, when one of the frame's own appends
// failed, or when any call since the last commit took unsynced lines back
// (those may have been this frame's).
//
// Handed on (CommitWait::kHandOff, the engine's way): a frame that does not
// checkpoint does not wait for the disk. Its answers and lines join a batch
// that the chain's sync thread takes with the next sync: the answers leave
// from that thread the moment the sync lands, the lines at the first commit
// after. While one sync runs, the frames that follow gather behind it and
// share the next one, so the disk sets the pace of syncs and the frame keeps
// its own. Batches are answered in frame order, and an answer never leaves
// before those of earlier frames (a read does not see what is not yet on
// disk); a frame that checkpoints waits for everything before it, as before.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/held_replies.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/commands/cmd_outcome.hpp"

namespace vumo::engine::commands {

struct FrameCommit {
  FrameEvents events;              // appended for this commit, by kind
  bool board_changed = false;      // checkpoint after the commit
  bool due = false;                // the periodic flush asks for a sync
  bool checkpoint_line = false;    // tell clients "CHKPT ..." after the checkpoint
  std::vector<std::string> lines;  // for every client link, after the commit
  uint64_t take_backs_seen = 0;    // the chain's take-back count at the last commit
  // Kept from frame to frame: a changed board not yet handed over, and
  // whether its checkpoint is to be told.
  bool checkpoint_owed = false;
  bool owed_line = false;
};

// How a frame's commit waits for its sync: within the frame (each commit
// settles everything, so a caller reads the answers once it returns), or
// handed to the chain's sync thread (above).
enum class CommitWait { kEachFrame, kHandOff };

// Answers and lines that wait for the same sync, in frame order.
struct CommitBatch {
  base::HeldReplies held;
  std::vector<std::string> lines;
  std::vector<std::string> kinds;  // appended for it, named when it fails
  bool needs_sync = false;
  bool failed = false;  // one of its appends failed (already reported)
  bool lost = false;    // its lines were taken back by a failed write

  bool empty() const { return held.empty() && lines.empty() && !needs_sync; }
};

// A batch whose sync was begun; the sync thread answers it when it lands.
struct CommitFlight {
  CommitBatch batch;
  bool durable = false;
  std::atomic<bool> landed{false};
};

struct CommitQueue {
  CommitWait wait = CommitWait::kEachFrame;
  CommitBatch waiting;                   // for the next sync
  std::shared_ptr<CommitFlight> flying;  // not yet settled with the chain
};

// Inserts FrameCommit, CommitQueue and runtime::wires::FrameReplies (each kept
// when present). A `wait` given sets how the commit waits; none keeps it
// (kEachFrame in a world that had none).
void install_frame_commit(ecs::World& w, std::optional<CommitWait> wait = std::nullopt);

// The system (PostUpdate, before the client links are pumped). Does nothing
// without a FrameCommit in the world.
void commit_frame(ecs::World& w);

// Hands over the owed checkpoint, if any, whether or not the writer is free:
// for shutdown, before the writer is drained.
void settle_owed_checkpoint(ecs::World& w);

// Waits for every handed-on batch and answers it, and sends its lines
// (shutdown, before the chain's last flush).
void settle_frame_commits(ecs::World& w);

// Appends one Control event for the frame's commit: without a sync, its kind
// recorded in the frame. A failed append is reported as a persist failure
// and fails the commit. Answers whether it was appended (false also without
// a journaled chain).
bool append_for_commit(const ecs::World& w, board::Chain* chain, FrameCommit& frame, core::EventInput in);

}  // namespace vumo::engine::commands
