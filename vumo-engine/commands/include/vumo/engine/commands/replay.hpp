#pragma once
// Chain replay: at start-up the chain records after the snapshot's stamp are
// re-applied one per frame through the same board operations as the
// commands (no role gate, no undo, no append), then the board is
// checkpointed and `replay_finished` opens the gate for commands.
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

// The Update system.
void replay_chain_events(ecs::World& w);

}  // namespace vumo::engine::commands
