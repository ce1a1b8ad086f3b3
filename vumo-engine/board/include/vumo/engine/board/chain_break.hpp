#pragma once
// Chain records that start-up could not apply, kept until the chain verifies
// again.
//
// When the links stop after the snapshot's stamp (an integrity break, or a
// stamp whose line no longer hashes as recorded), the records from there to
// the chain's end are not replayed. Every checkpoint stamps the chain's
// head, so on their own they would never be replayed, even once the chain is
// repaired. Before any checkpoint of the run:
//   - the board that replay starts from is kept beside the snapshot
//     ("<snapshot>.before-break-<its seq>", owner-only) and named in the
//     board (kept_base, kept_base_seq);
//   - the lines left out are copied beside the chain
//     ("<chain>.unapplied-<from>-<to>") and named with their range
//     (unapplied_from, unapplied_to, unapplied_copy);
//   - one error line names the range and both files.
// Every checkpoint carries these keys. At a later start on a chain that links
// from the kept board's stamp through its end again, the kept board is
// loaded instead of the snapshot and every record after its stamp is
// replayed once, in chain order: the board is then what the repaired chain
// builds. The first checkpoint after that writes a snapshot without the keys
// and removes the kept board. While the chain is still broken, the snapshot
// loads as it is, the keys stay, and each start says so again; a file that
// already holds the same bytes is reused, so the same lines are not copied
// twice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vumo/core/event_chain.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::board {

// Chain lines after the stamp that start-up did not replay.
struct UnappliedRecords {
  uint64_t from = 0;  // the first seq left out
  uint64_t to = 0;    // the chain's last seq at load
  std::string lines;  // as stored
};

// Keeps the board as it is now (loaded, not yet replayed) unless it already
// names a kept board from an earlier break, copies the lines, records both
// in `board` and logs the error line. Without a snapshot path no board is
// kept: no checkpoint can bury anything either. The kept board's secrets
// are sealed with `seal_key` (none: as they stand).
void keep_unapplied(core::GridSnapshot& board, const std::optional<std::filesystem::path>& snapshot_path,
                    const std::filesystem::path& chain_path, const UnappliedRecords& records, const LogFn& log,
                    const core::SecretKey* seal_key = nullptr);

struct KeptBase {
  core::GridSnapshot board;
  std::filesystem::path file;
};

// For a snapshot with unapplied records: the kept board when the chain links
// from its stamp through the chain's end; otherwise none, after logging that
// the records are still unapplied and why. The kept board's secrets are
// opened through `sealing`.
std::optional<KeptBase> kept_base_if_repaired(const core::GridSnapshot& snapshot,
                                              const std::optional<std::filesystem::path>& snapshot_path,
                                              core::ChainLog* chain, const LogFn& log,
                                              core::SecretSealing* sealing = nullptr);

// Removes the kept board once a snapshot without the keys is on disk; a file
// already gone is not an error.
void retire_kept_base(const std::filesystem::path& file, const LogFn& log);

}  // namespace vumo::engine::board
