#pragma once
// Chain replay: at start-up the chain records after the snapshot's stamp are
// re-applied in chain order through the same board operations as the
// commands (no role gate, no undo, no append), as many a frame as fit in
// kReplayFrameBudget, then the board is checkpointed and `replay_finished`
// opens the gate for commands. While it runs it logs how far it is once
// every kReplayProgressInterval.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/core/chain_event.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::commands {

// Reads the records after `after_seq` that link on from it (past a break
// before it, up to the first break after it) from the open chain and queues
// the ones the board admits for replay (pending set). The board's start-up
// does the same with its own checks; this is the short form for tools and
// tests. An un-journaled board queues nothing.
base::Result<void> queue_chain_replay(ecs::World& w, uint64_t after_seq);

// Re-applies one record; answers the success description or the skip reason.
base::Result<std::string> replay_one(const BoardCtx& b, const BoardCatalog* catalog, const core::Event& e);

// The share of a frame (15.6 ms at 64 Hz) the replay takes; a record that
// starts within it is finished, so a frame replays at least one.
inline constexpr std::chrono::milliseconds kReplayFrameBudget{4};
inline constexpr std::chrono::seconds kReplayProgressInterval{1};

// "[engine] chain replay: 5,000 of 9,649 event(s) replayed", with
// " (12 skipped)" once any was skipped.
std::string replay_progress_line(const ReplayBacklog& backlog);

// The Update system.
void replay_chain_events(ecs::World& w);

}  // namespace vumo::engine::commands
