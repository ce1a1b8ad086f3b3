#include "vumo/engine/board/chain_break.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "vumo/core/private_file.hpp"
#include "vumo/engine/board/snapshot_load_chain.hpp"

namespace vumo::engine::board {

namespace fs = std::filesystem;

namespace {

// `wanted`, or "<wanted>-N" when another file holds that name. A file that
// already holds exactly these bytes is taken as it is: a start that meets
// the same break again before a checkpoint recorded the first copy adds no
// second one.
base::Result<fs::path> keep_file(const fs::path& wanted, std::string_view bytes) {
  for (int n = 1; n <= 100; ++n) {
    fs::path path = wanted;
    if (n > 1) path += fmt::format("-{}", n);
    VUMO_TRY(core::create_private_file(path, bytes));
    if (auto held = core::read_text_file(path); held && *held == bytes) return path;
  }
  return base::Err("no free file name beside {}", wanted.string());
}

// The key comes from a file on disk: only a plain name in the snapshot's
// folder is followed.
base::Result<fs::path> kept_base_file(const std::string& name, const std::optional<fs::path>& snapshot_path) {
  if (!snapshot_path) return base::Err("no snapshot path");
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return base::Err("kept board name \"{}\" is not a file name", name);
  return snapshot_path->parent_path() / name;
}

std::string kept_base_text(const core::GridSnapshot& board, const std::optional<fs::path>& snapshot_path) {
  if (!board.kept_base) return "(none)";
  auto file = kept_base_file(*board.kept_base, snapshot_path);
  return file ? file->string() : *board.kept_base;
}

std::string range_text(const core::GridSnapshot& board) {
  return fmt::format("{}..{}", board.unapplied_from.value_or(0), board.unapplied_to.value_or(0));
}

// Why the chain does not yet rebuild from the kept board; none when it does.
std::optional<std::string> not_repaired(const core::GridSnapshot& base, core::ChainLog& chain) {
  const uint64_t s = base.last_seq;
  if (chain.last_seq() < s)
    return fmt::format("the chain ends at seq {}, before the kept board's seq {}", chain.last_seq(), s);
  if (!base.last_hash.empty()) {
    auto at = core::read_chain_hash_at(chain, s);
    if (!at) return at.error();
    if (*at != base.last_hash) return fmt::format("line {} no longer hashes as the kept board's stamp", s);
  }
  auto tail = core::read_chain_after(chain, s, replay_line_filter());
  if (!tail) return tail.error();
  if (tail->broken_at) return fmt::format("the chain still breaks at seq {}", *tail->broken_at);
  return std::nullopt;
}

}  // namespace

void keep_unapplied(core::GridSnapshot& board, const std::optional<fs::path>& snapshot_path, const fs::path& chain_path,
                    const UnappliedRecords& records, const LogFn& log, const core::SecretKey* seal_key) {
  if (!board.unapplied_from && snapshot_path) {
    fs::path wanted = *snapshot_path;
    wanted += fmt::format(".before-break-{}", board.last_seq);
    core::SecretSealing sealing{seal_key};
    auto text = core::serialize_grid_snapshot(board, &sealing);
    auto kept = text ? keep_file(wanted, *text) : base::Result<fs::path>(base::Err(text.error()));
    if (kept) {
      board.kept_base = kept->filename().string();
      board.kept_base_seq = board.last_seq;
    } else {
      log(LogLevel::kError, fmt::format("[engine] could not keep the board from before chain seq {} at {}: {}",
                                        records.from, wanted.string(), kept.error()));
    }
  }
  if (!board.unapplied_from) board.unapplied_from = records.from;
  board.unapplied_to = std::max({board.unapplied_to.value_or(0), records.to, records.from});

  fs::path wanted = chain_path;
  wanted += fmt::format(".unapplied-{}-{}", records.from, std::max(records.to, records.from));
  std::string copy_text;
  if (auto copy = keep_file(wanted, records.lines); copy) {
    copy_text = copy->string();
    if (!board.unapplied_copy) board.unapplied_copy = copy_text;
  } else {
    copy_text = fmt::format("(not copied: {})", copy.error());
    log(LogLevel::kError, fmt::format("[engine] could not copy chain records {}..{} to {}: {}", records.from,
                                      records.to, wanted.string(), copy.error()));
  }
  log(LogLevel::kError,
      fmt::format("[engine] chain records {}..{} lie past a break and were NOT applied: lines kept at {}; board from "
                  "before them kept at {}; once the chain verifies again, a restart replays them from that board",
                  records.from, std::max(records.to, records.from), copy_text, kept_base_text(board, snapshot_path)));
}

std::optional<KeptBase> kept_base_if_repaired(const core::GridSnapshot& snapshot,
                                              const std::optional<fs::path>& snapshot_path, core::ChainLog* chain,
                                              const LogFn& log, core::SecretSealing* sealing) {
  auto still = [&](const std::string& why) -> std::optional<KeptBase> {
    log(LogLevel::kError,
        fmt::format("[engine] chain records {} are still unapplied ({}): lines kept at {}; board from before them "
                    "kept at {}",
                    range_text(snapshot), why, snapshot.unapplied_copy.value_or("(none)"),
                    kept_base_text(snapshot, snapshot_path)));
    return std::nullopt;
  };
  if (!snapshot.kept_base) return still("no board was kept from before them");
  auto file = kept_base_file(*snapshot.kept_base, snapshot_path);
  if (!file) return still(file.error());
  if (!chain) return still("no event chain is open");
  auto text = core::read_text_file(*file);
  if (!text) return still(fmt::format("cannot read {}: {}", file->string(), text.error()));
  auto base = core::parse_grid_snapshot(*text, sealing);
  if (!base) return still(fmt::format("cannot parse {}: {}", file->string(), base.error()));
  if (snapshot.kept_base_seq && base->last_seq != *snapshot.kept_base_seq)
    return still(fmt::format("{} holds seq {}, not {}", file->string(), base->last_seq, *snapshot.kept_base_seq));
  if (auto why = not_repaired(*base, *chain)) return still(*why);
  log(LogLevel::kWarning,
      fmt::format("[engine] chain verifies again after seq {}: loading the board kept at {} and replaying every "
                  "record after it once (records {} had been left out)",
                  base->last_seq, file->string(), range_text(snapshot)));
  return KeptBase{std::move(*base), std::move(*file)};
}

void retire_kept_base(const fs::path& file, const LogFn& log) {
  std::error_code ec;
  if (fs::remove(file, ec)) {
    log(LogLevel::kInfo, fmt::format("[engine] removed {}: the snapshot holds the replayed board now", file.string()));
  } else if (ec) {
    log(LogLevel::kError, fmt::format("[engine] could not remove {}: {}", file.string(), ec.message()));
  }
}

}  // namespace vumo::engine::board
