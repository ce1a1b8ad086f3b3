#pragma once
// Start-up side of the event chain: open it, report breaks, tail truncation
// and divergence from the snapshot's stamp, and admit the records after the
// stamp for replay.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::board {

// Gate 1 of replay admission: a Control record of a "graph." or "user."
// kind whose payload's "verdict" is exactly "applied".
bool admit_for_replay(const core::Event& event);

struct ChainAdmission {
  std::optional<core::ChainLog> log;
  ReplayBacklog backlog;
  std::vector<std::string> warnings;
};

// Fails only when the chain cannot be opened (after logging the FATAL line).
base::Result<ChainAdmission> open_and_admit(const std::filesystem::path& path, uint64_t stamp_seq,
                                            const std::string& stamp_hash, const LogFn& log);

}  // namespace vumo::engine::board
