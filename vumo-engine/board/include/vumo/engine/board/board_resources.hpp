#pragma once
// World resources and engine-only components of the board.
//
// The board exists twice: as replicated entities of the world and as the
// GridSnapshot held by EngineSnapshot; every board operation changes both.
// Chain always exists once the board is loaded: it holds the open event log,
// or nothing when the engine runs un-journaled, so systems that wait for the
// chain (the replay) still finish on a board without one.
//
// Also here: opening the chain, finding a node's entity, change-aware
// component writes and logging through the world's EngineLog.

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/es/chain_link.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/node_lookup.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::board {

// The in-memory board and where checkpoints write it (none when neither
// VUMO_SNAPSHOT nor a data directory gave a path). retired_base: a board kept
// from before a chain break that this run replayed from (chain_break.hpp);
// removed once a snapshot without the break's keys is written. seal_key:
// the key the board's secrets are sealed with in every file written of it
// (none: written as they stand). reseal: the file read holds secrets that
// are not sealed yet, so the first checkpoint is not to wait for a change.
// records: where the board's records stood, for the lookups by id that
// commands make (find_agent_mut and the others on an EngineSnapshot).
struct EngineSnapshot {
  core::GridSnapshot board;
  std::optional<std::filesystem::path> path;
  std::optional<std::filesystem::path> retired_base = std::nullopt;
  std::shared_ptr<const core::SecretKey> seal_key = nullptr;
  bool reseal = false;
  RecordPositions records = {};
};

// The vault key as the board's files are sealed with it, inserted at
// start-up only when the key lasts beyond this run (one made up for a single
// start would leave a snapshot no later start can open).
struct SnapshotSealKey {
  std::shared_ptr<const core::SecretKey> key;
};

// The event log behind its lock. Copies share one log: the snapshot writer
// thread keeps its own copy so the log outlives a pending checkpoint.
class Chain {
 public:
  Chain() : state_(std::make_shared<State>()) {}
  explicit Chain(core::ChainLog log) : Chain() { state_->log.emplace(std::move(log)); }

  bool journaled() const { return state_->log.has_value(); }

  // Runs fn(ChainLog&) under the lock and returns its result; none when the
  // engine is un-journaled.
  template <class F>
  auto with_log(F&& fn) -> std::optional<decltype(fn(std::declval<core::ChainLog&>()))> {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->log) return std::nullopt;
    return fn(*state_->log);
  }

  // The last sequence number, 0 when un-journaled.
  uint64_t last_seq() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->log ? state_->log->last_seq() : 0;
  }

  // The same chain and the same lock for the ES engine, so its appends and
  // the commands' are ordered by one mutex. On an un-journaled engine appends
  // fail and reads find nothing.
  std::shared_ptr<core::es::ChainLink> link() const;

 private:
  struct State {
    std::mutex mu;
    std::optional<core::ChainLog> log;
  };
  class Link;
  std::shared_ptr<State> state_;
};

// The seq of the chain's last line, lines not yet synced included; none on
// an un-journaled engine. Every change to the persisted board is appended to
// the chain (a restart rebuilds the board from the chain alone), so while
// this stays the same the persisted board has not changed since.
std::optional<uint64_t> board_chain_head(const ecs::World& w);

// The admitted chain records waiting for replay, in chain order, and the
// replay's counters. The pending flag lives in ReplayQueue (schedule_plan.hpp),
// which gates command application; the replay drains this backlog and clears
// that flag when it finds the backlog empty. told_at: when the replay last
// logged how far it is (none before its first frame).
struct ReplayBacklog {
  std::deque<core::Event> events;
  uint64_t applied = 0;
  uint64_t skipped = 0;
  std::optional<std::chrono::steady_clock::time_point> told_at = std::nullopt;
};

// Opens the chain at `path`. The file is created owner-only (0600) and an
// existing one is narrowed to it: its lines say who did what. `file`, when
// given, is what the chain reads and writes its file through.
base::Result<Chain> open_board_chain(const std::filesystem::path& path,
                                     std::unique_ptr<core::ChainFile> file = nullptr);

// Integrity warnings for operators, sent to clients once one is connected.
struct PendingChainWarnings {
  std::vector<std::string> texts;
};

// The (from, to) pairs joined by a Comms wire.
using CommsPairs = std::set<std::pair<std::string, std::string>>;
struct Connectivity {
  CommsPairs pairs;
};

// Set when the board could not start (the chain exists but cannot be
// opened); the process is to exit with exit_code.
struct BoardStartFailure {
  int exit_code = 1;
  std::string message;
};

// ---- engine-only components ----

// Replicate this entity to every client.
struct ReplicateToAll {};
// An endpoint node's auth mode text.
struct EndpointAuthMode {
  std::string value;
};
// The node that placed an agent ("root" for none).
struct SpawnedBy {
  std::string value;
};

// ---- the board in the world ----

// The node entity with this NodeId, if any: the first in NodeId's storage
// order, found through the world's NodeEntities (installed on first use).
std::optional<ecs::Entity> find_node_entity(ecs::World& w, std::string_view id);

// Writes a component only when its value differs, so an unchanged value is
// not replicated again.
template <class T>
void write_if_changed(ecs::World& w, ecs::Entity e, T value) {
  if (const T* cur = w.get<T>(e); cur && *cur == value) return;
  if (w.has<T>(e)) {
    *w.get_mut<T>(e) = std::move(value);
  } else {
    w.insert(e, std::move(value));
  }
}

// Logs through the world's EngineLog, else to standard error.
void board_log(const ecs::World& w, LogLevel level, std::string_view line);
// log_lines through the same sink.
void board_log_lines(const ecs::World& w, LogLevel level, std::string_view prefix,
                     const std::vector<std::string>& lines);
// The world's EngineLog as a LogFn (standard error when there is none).
LogFn board_log_fn(const ecs::World& w);

}  // namespace vumo::engine::board
