#pragma once
// Loading the board at start-up: find and read the snapshot (VUMO_SNAPSHOT,
// else the data directory's snapshot.toml, else the empty board), repair and
// normalise it, move legacy context files and swarm-file texts into the
// document store, spawn every node, pipe and wire, open the event chain,
// check it against the snapshot's stamp, and queue the applied commands
// recorded after the stamp for replay. Records it cannot replay (past a
// break after the stamp) are kept aside before any checkpoint, and a
// snapshot that names such records is traded for the board kept from before
// them once the chain verifies again (chain_break.hpp); only then is the
// chain opened before the board is spawned.
//
// Resources queued on the command buffer: Connectivity, then ReplayQueue
// (pending) with ReplayBacklog, PendingChainWarnings, Chain and
// EngineSnapshot. Chain and EngineSnapshot are always inserted, also when
// the engine runs un-journaled or without a data directory.
//
// Webhook secrets and fetch header values are opened with the vault key
// (BoardLoadEnv::seal_key) and sealed with it from the first checkpoint on;
// a snapshot that still holds any unsealed is written again once the replay
// is done, whether or not anything changed. Without the key, sealed values
// stay sealed (a webhook with one refuses every request) and the others are
// written as they stand, which is logged.
//
// The one failure that stops the engine: a chain path that resolves but
// cannot be opened (for example one held by another live engine). Then
// "[engine] FATAL: cannot open event chain {}: {}" is logged, nothing else
// is inserted, and the process is to exit with status 1.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/core/chain_event.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::store {
class StoreHandle;
}  // namespace vumo::engine::store

namespace vumo::engine::board {

// What the load reads from its surroundings, replaceable in tests.
struct BoardLoadEnv {
  std::optional<std::string> snapshot_env;  // VUMO_SNAPSHOT
  std::optional<std::string> events_env;    // VUMO_EVENTS
  std::function<base::Result<core::DataDir>()> resolve_data_dir = [] { return core::resolve_data_dir(); };
  // Opens the snapshot's sealed secrets and seals them in every file of the
  // board written afterwards; none: they are read and written as they stand.
  std::shared_ptr<const core::SecretKey> seal_key;

  static BoardLoadEnv from_process();
};

// VUMO_EVENTS; else events.jsonl beside VUMO_SNAPSHOT when that path has a
// folder; else events.jsonl in the data directory; none when that cannot be
// resolved either.
std::optional<std::filesystem::path> event_chain_path(const BoardLoadEnv& env);

// The whole pass. The error is the FATAL case: the caller must stop the
// process with status 1 (see spawn_canvas_from_snapshot).
base::Result<void> load_board(ecs::Commands& cmd, const BoardLoadEnv& env, BoardStore* store, const LogFn& log);

// The Startup system. On the FATAL case it inserts BoardStartFailure and
// sends AppExit{1}, so App::run() returns 1 after the first frame.
void spawn_canvas_from_snapshot(ecs::Commands cmd, ecs::OptRes<store::StoreHandle> store, ecs::OptRes<EngineLog> log,
                                ecs::OptRes<SnapshotSealKey> seal_key);

// The exit status the process must end with because the board could not
// start (1 for a chain that cannot be opened); none when it started.
std::optional<int> board_start_exit_code(const ecs::World& world);

}  // namespace vumo::engine::board
