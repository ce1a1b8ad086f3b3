#pragma once
// Start-up side of the event chain: open it, report breaks, tail truncation
// and divergence from the snapshot's stamp, and admit the records after the
// stamp for replay. The records after the stamp are read past any break the
// snapshot already covers, up to the first break after it; what lies from
// there to the end is handed back as unapplied (chain_break.hpp keeps it).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/chain_break.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::board {

// Gate 1 of replay admission: a Control record of a "graph." or "user."
// kind whose payload's "verdict" is exactly "applied".
bool admit_for_replay(const core::Event& event);

struct ChainAdmission {
  std::optional<core::ChainLog> log;
  ReplayBacklog backlog;
  std::vector<std::string> warnings;
  // Records after the stamp that are not replayed: past a break after it,
  // or everything after a stamp whose line no longer hashes as recorded.
  std::optional<UnappliedRecords> unapplied;
};

// Opens the chain and logs it (with a cut torn tail); fails only when it
// cannot be opened, after logging the FATAL line.
base::Result<core::ChainLog> open_chain_for_load(const std::filesystem::path& path, const LogFn& log);

// Checks the opened chain against the stamp and admits what follows it.
ChainAdmission admit_chain(core::ChainLog chain, uint64_t stamp_seq, const std::string& stamp_hash,
                           const LogFn& log);


}  // namespace vumo::engine::board
