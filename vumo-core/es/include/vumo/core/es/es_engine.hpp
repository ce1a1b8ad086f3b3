#pragma once
// EsEngine: the ES workflow state of one board, opened by folding the
// "es.record" events of the event chain and changed only by journaling one
// record at a time.
//
//   auto engine = open_world_fold(link, log);         // once, by the ES drive
//   if (!engine.ok()) ... display_es_error(engine.error()) ...
//   {
//     auto held = engine->borrow_mut();               // an operation's borrow
//     append_es_record(*engine, record);              // appended, then folded
//   }
//   uint64_t now = es_engine_now_ms(*engine);
//
// Promises:
//   - The chain is the only durable store: the opened state is the fold of
//     the chain's "es.record" events before any integrity break, plus one
//     journaled Release {reason "engine-restart"} per lease left Active whose
//     entry is still on its belt (none on a broken chain: nothing is appended
//     after a break).
//   - Opened from a saved state (open_es_engine_from), the state is the same
//     fold: the saved one stands for the lines up to its seq only while the
//     chain holds that line with its hash and no break at or before it.
//   - append_es_record appends nothing the fold would refuse, so every record
//     in the chain folds; a refused record already in a chain is passed over
//     at opening with one warning naming its seq and the fold's text.
//   - ES appends never force the chain to disk; the chain's lock is the only
//     lock taken: for the whole replay, and for each append.
//   - The clock is engine time, never wall time: at opening the largest trace
//     ts_ms ever folded; only the step moves it, and never back.
//   - Single-threaded: one exclusive borrow (operations, the step) or any
//     number of shared ones (views); a conflicting borrow aborts the process.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/core/es/chain_link.hpp"
#include "vumo/core/es/es_engine_state.hpp"
#include "vumo/core/es/es_error.hpp"
#include "vumo/core/es/es_record.hpp"
#include "vumo/core/es/folded.hpp"
#include "vumo/core/es/narration.hpp"
#include "vumo/core/es/saved_fold.hpp"
#include "vumo/core/es/topology.hpp"

namespace vumo::core::es {

struct OpenedFold;

class EsEngine {
 public:
  // Held while an operation or a view runs; released when dropped.
  class Borrow {
   public:
    Borrow(Borrow&& o) noexcept : count_(std::exchange(o.count_, nullptr)), step_(o.step_) {}
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() {
      if (count_ != nullptr) *count_ -= step_;
    }

   private:
    friend class EsEngine;
    Borrow(int* count, int step) : count_(count), step_(step) { *count_ += step_; }
    int* count_;
    int step_;
  };

  EsEngine(EsEngine&&) noexcept = default;
  EsEngine& operator=(EsEngine&&) noexcept = default;
  EsEngine(const EsEngine&) = delete;
  EsEngine& operator=(const EsEngine&) = delete;

  // Shared borrow: aborts during an exclusive one.
  Borrow borrow() const;
  // Exclusive borrow: aborts during any other.
  Borrow borrow_mut();

  const Folded& folded() const { return folded_; }
  const WorkflowTopology& topology() const { return topology_; }
  ChainLink& chain() const { return *chain_; }

  // The clock for code that already holds a borrow.
  uint64_t clock_ms() const { return clock_ms_; }
  // The step's: engine time never goes back.
  void advance_clock_to(uint64_t ms) { clock_ms_ = std::max(clock_ms_, ms); }
  // The chain seq of the last record journaled or folded.
  uint64_t last_stamp() const { return folded_.stamp; }
  // Moves on with every record folded in and every change of the loops
  // whose last fire waits for room: while it stands, every view of the fold
  // and loop_fire_pending answer as before, so a reader may keep what it
  // built from them. The clock and the other registries are not counted.
  uint64_t revision() const { return revision_; }
  // For the operations outside the fold that change what the views show.
  void note_change() { ++revision_; }

  EsRegistries registries;
  bool manual_fire_only = false;  // loops emit only on manual fires
  bool skip_loader_step = false;

 private:
  friend base::Result<OpenedFold, EsError> open_es_engine_from(std::shared_ptr<ChainLink>, WorkflowTopology,
                                                               std::optional<SavedFold>, const base::Log&);
  friend base::Result<void, EsError> append_es_record(EsEngine&, const EsRecord&);

  EsEngine(std::shared_ptr<ChainLink> chain, WorkflowTopology topology, Folded folded, uint64_t clock_ms)
      : chain_(std::move(chain)), topology_(std::move(topology)), folded_(std::move(folded)), clock_ms_(clock_ms) {}

  // -1 while exclusively borrowed, else the number of shared borrows. Boxed
  // so a borrow stays valid across a move of the handle.
  std::unique_ptr<int> borrows_ = std::make_unique<int>(0);
  std::shared_ptr<ChainLink> chain_;
  WorkflowTopology topology_;
  Folded folded_;
  uint64_t clock_ms_ = 0;
  uint64_t revision_ = 0;
};

// Validates the topology (InvalidArg "invalid topology: <reason>"), replays
// the chain from seq 1 under its lock (Io with the reader's text; Io "decode
// es.record seq <n>: <e>" for a payload that does not read), then journals the
// restart releases. Any error leaves no handle.
base::Result<EsEngine, EsError> open_es_engine(std::shared_ptr<ChainLink> chain, WorkflowTopology topology,
                                               const base::Log& log = base::Log());

// open_es_engine over world_topology().
base::Result<EsEngine, EsError> open_world_fold(std::shared_ptr<ChainLink> chain, const base::Log& log = base::Log());

// How an opening went.
struct FoldOpening {
  // The seq of the saved state the fold started from; none: from the first line.
  std::optional<uint64_t> from_seq;
  // The "es.record" lines folded at opening (those after from_seq).
  uint64_t records_folded = 0;
  // Why the saved state given was not used.
  std::optional<std::string> refused;
};
struct OpenedFold {
  EsEngine engine;
  FoldOpening opening;
};

// open_es_engine, starting from `saved` when it stands for the chain up to
// its seq: that line is in the chain with the saved hash, and no break lies
// at or before it. Then only the lines after it are folded, which gives the
// state a fold from the first line gives. Otherwise the chain is folded from
// the first line and the opening says why the saved state was not used.
base::Result<OpenedFold, EsError> open_es_engine_from(std::shared_ptr<ChainLink> chain, WorkflowTopology topology,
                                                      std::optional<SavedFold> saved,
                                                      const base::Log& log = base::Log());
// open_es_engine_from over world_topology().
base::Result<OpenedFold, EsError> open_world_fold_from(std::shared_ptr<ChainLink> chain, std::optional<SavedFold> saved,
                                                       const base::Log& log = base::Log());

// The state as of the chain's last line, to be saved (takes a shared
// borrow, then the chain's lock); none for an empty chain or one whose last
// hash does not read.
std::optional<SavedFold> save_fold(const EsEngine& engine);

// Journals one record and folds it: refused by the fold (its error, nothing
// appended), not encodable (Io "encode record: <e>"), not appended (Io with
// the chain's text, nothing folded). The caller holds the exclusive borrow.
base::Result<void, EsError> append_es_record(EsEngine& engine, const EsRecord& record);

// The engine clock in milliseconds (takes a shared borrow).
uint64_t es_engine_now_ms(const EsEngine& engine);

// Narration of the journal records after chain seq `since`; none when the
// chain cannot be read.
std::vector<NarrationLine> narrate_records_since(const EsEngine& engine, uint64_t since);

}  // namespace vumo::core::es
