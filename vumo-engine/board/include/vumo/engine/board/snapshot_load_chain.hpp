#pragma once
// Start-up side of the event chain: open it, report breaks, tail truncation
// and divergence from the snapshot's stamp, and admit the records after the
// stamp for replay. The records after the stamp are read past any break the
// snapshot already covers, up to the first break after it; what lies from
// there to the end is handed back as unapplied (chain_break.hpp keeps it).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/chain_break.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/ecs/world.hpp"

namespace vumo::engine::board {

// Gate 1 of replay admission: a Control record of a "graph." or "user."
// kind whose payload's "verdict" is exactly "applied".
bool admit_for_replay(const core::Event& event);
// The lines that may hold such a record (their kind, as stored, begins
// "graph." or "user."), for readers of the chain that replay.
const core::LineFilter& replay_line_filter();

// The lines before the position the chain opened at, verified on a thread
// of their own once the engine is ready (check_chain_prefix).
struct ChainPrefixCheck {
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::optional<base::Result<std::optional<uint64_t>>> result;  // set before done
  };
  std::filesystem::path path;
  core::ChainPosition prefix;
  std::shared_ptr<State> state = std::make_shared<State>();
  std::optional<std::chrono::steady_clock::time_point> began;
  std::jthread thread;  // last: joined before the state it writes goes

  ChainPrefixCheck(std::filesystem::path p, core::ChainPosition at) : path(std::move(p)), prefix(std::move(at)) {}
  ChainPrefixCheck(ChainPrefixCheck&&) = default;
  ChainPrefixCheck& operator=(ChainPrefixCheck&&) = default;
  ~ChainPrefixCheck() {
    if (state) state->stop = true;
  }
};

struct ChainAdmission {
  std::optional<core::ChainLog> log;
  ReplayBacklog backlog;
  std::vector<std::string> warnings;
  // Records after the stamp that are not replayed: past a break after it,
  // or everything after a stamp whose line no longer hashes as recorded.
  std::optional<UnappliedRecords> unapplied;
  // The lines before the position the chain opened at, still to verify.
  std::optional<ChainPrefixCheck> prefix_check;
};

// Opens the chain and logs it (with a cut torn tail); fails only when it
// cannot be opened, after logging the FATAL line. With `from` (the
// snapshot's position in the chain) only the lines after it are read, when
// the file still fits it; otherwise, and without it, every line is.
base::Result<core::ChainLog> open_chain_for_load(const std::filesystem::path& path, const LogFn& log,
                                                 const std::optional<core::ChainPosition>& from = std::nullopt);

// The snapshot's position in the chain, when it recorded one.
std::optional<core::ChainPosition> snapshot_chain_position(const core::GridSnapshot& board);

// Update system: starts the check of ChainPrefixCheck at its first run and,
// once the check is done, hands its finding to the chain and reports a break
// there as start-up reports one (the error line, kept for the clients).
void check_chain_prefix(ecs::World& w);

// Checks the opened chain against the stamp and admits what follows it.
ChainAdmission admit_chain(core::ChainLog chain, uint64_t stamp_seq, const std::string& stamp_hash, const LogFn& log);

}  // namespace vumo::engine::board
