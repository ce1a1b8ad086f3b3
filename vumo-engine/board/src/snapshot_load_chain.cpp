#include "vumo/engine/board/snapshot_load_chain.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vumo/base/thread.hpp"

namespace vumo::engine::board {

namespace {

// Logged through "[engine] {}" and kept for the clients.
void warn(ChainAdmission& out, std::string text, const LogFn& log) {
  log(LogLevel::kError, fmt::format("[engine] {}", text));
  out.warnings.push_back(std::move(text));
}

std::string integrity_break_text(uint64_t seq) {
  return fmt::format(
      "chain INTEGRITY BREAK at seq {}: prev_hash mismatch — possible tampering; replay stops at the break, running "
      "from snapshot state",
      seq);
}

std::string break_within_text(uint64_t seq, uint64_t stamp_seq) {
  return fmt::format(
      "[engine] chain break at seq {} lies within the snapshot (seq {}); the records after the "
      "snapshot link on from it and are replayed",
      seq, stamp_seq);
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

enum class Anchor { kHolds, kRefused, kDiverged };

// Step 14: whether the records after the stamp may be replayed.
Anchor check_anchor(ChainAdmission& out, core::ChainLog& chain, uint64_t s, const std::string& h, const LogFn& log) {
  if (h.empty()) return Anchor::kHolds;
  if (chain.last_seq() < s) {
    warn(out,
         fmt::format("chain TAIL-TRUNCATION detected: chain ends at seq {} but snapshot checkpoint is seq {} — "
                     "refusing replay, running from snapshot only",
                     chain.last_seq(), s),
         log);
    return Anchor::kRefused;
  }
  auto at = core::read_chain_hash_at(chain, s);
  if (!at) {
    log(LogLevel::kError, fmt::format("[engine] chain hash_at_seq failed: {} — refusing replay", at.error()));
    return Anchor::kRefused;
  }
  if (*at != h) {
    warn(out,
         fmt::format("chain/snapshot DIVERGENCE at seq {}: stored line hash {} != snapshot stamp — refusing replay, "
                     "running from snapshot only",
                     s, debug_optional(*at)),
         log);
    return Anchor::kDiverged;
  }
  return Anchor::kHolds;
}

// `lines`, numbered from `from` to the chain's head.
UnappliedRecords unapplied_from(const core::ChainLog& chain, uint64_t from, std::string_view lines) {
  return UnappliedRecords{from, std::max(chain.last_seq(), from), std::string(lines)};
}

}  // namespace

bool admit_for_replay(const core::Event& event) {
  if (event.event_class != core::EventClass::Control) return false;
  if (!event.kind.starts_with("graph.") && !event.kind.starts_with("user.")) return false;
  if (!event.payload.is_object()) return false;
  auto it = event.payload.find("verdict");
  return it != event.payload.end() && it->is_string() && it->get_ref<const std::string&>() == "applied";
}

const core::LineFilter& replay_line_filter() {
  static const core::LineFilter filter{{"\"graph.", "\"user."}};
  return filter;
}

std::optional<core::ChainPosition> snapshot_chain_position(const core::GridSnapshot& board) {
  if (!board.last_offset || board.last_seq == 0 || board.last_hash.empty()) return std::nullopt;
  return core::ChainPosition{board.last_seq, *board.last_offset, board.last_hash};
}

base::Result<core::ChainLog> open_chain_for_load(const std::filesystem::path& path, const LogFn& log,
                                                 const std::optional<core::ChainPosition>& from) {
  auto opened = from ? core::open_event_log_at(path, *from) : core::open_event_log(path);
  if (!opened) {
    std::string line = fmt::format("[engine] FATAL: cannot open event chain {}: {}", path.string(), opened.error());
    log(LogLevel::kError, line);
    return base::Err(std::move(line));
  }
  if (from && opened->unverified_prefix()) {
    log(LogLevel::kInfo,
        fmt::format("[engine] event chain open: {} ({} events after seq {} at byte {}, last seq {}; "
                    "the lines before it are verified in the background)",
                    path.string(), opened->events_read(), from->seq, from->offset, opened->last_seq()));
  } else {
    if (from)
      log(LogLevel::kWarning, fmt::format("[engine] event chain {} does not hold seq {} where the snapshot recorded "
                                          "it (byte {}): reading it from its first line",
                                          path.string(), from->seq, from->offset));
    log(LogLevel::kInfo, fmt::format("[engine] event chain open: {} ({} events, last seq {})", path.string(),
                                     opened->events_read(), opened->last_seq()));
  }
  if (opened->torn_tail_cut())
    log(LogLevel::kWarning,
        fmt::format("[engine] chain torn tail truncated (crash mid-write) — resuming at seq {}", opened->last_seq()));
  return opened;
}

ChainAdmission admit_chain(core::ChainLog opened, uint64_t stamp_seq, const std::string& stamp_hash, const LogFn& log) {
  ChainAdmission out;
  core::ChainLog& chain = out.log.emplace(std::move(opened));
  const std::optional<uint64_t> broken = chain.broken_at();
  if (broken) warn(out, integrity_break_text(*broken), log);
  const Anchor anchor = check_anchor(out, chain, stamp_seq, stamp_hash, log);
  if (anchor == Anchor::kRefused) return out;

  auto tail = core::read_chain_after(chain, stamp_seq, replay_line_filter());
  if (!tail) {
    log(LogLevel::kError, fmt::format("[engine] cannot read chain for replay: {}", tail.error()));
    return out;
  }
  if (anchor == Anchor::kDiverged) {
    // Nothing after a stamp that no longer matches is replayed, so none of it
    // may be buried by the next checkpoint either.
    if (!tail->text.empty()) out.unapplied = unapplied_from(chain, stamp_seq + 1, tail->text);
    return out;
  }
  const uint64_t read = tail->linked_lines;
  for (auto& ev : tail->linked)
    if (admit_for_replay(ev)) out.backlog.events.push_back(std::move(ev));
  const uint64_t skipped = read - out.backlog.events.size();
  log(LogLevel::kInfo, fmt::format("[engine] chain replay: {} event(s) read, {} queued to fold, {} designed-skip at "
                                   "gate 1",
                                   read, out.backlog.events.size(), skipped));
  if (tail->broken_at) {
    out.unapplied = unapplied_from(chain, *tail->broken_at, tail->unlinked());
  } else if (broken && *broken <= stamp_seq) {
    log(LogLevel::kInfo, break_within_text(*broken, stamp_seq));
  }
  if (auto prefix = chain.unverified_prefix()) out.prefix_check.emplace(chain.path(), *prefix);
  return out;
}

void check_chain_prefix(ecs::World& w) {
  auto* check = w.get_resource<ChainPrefixCheck>();
  if (!check) return;
  if (!check->began) {
    check->began = std::chrono::steady_clock::now();
    check->thread =
        base::spawn_named("vumo-chain-check", [state = check->state, path = check->path, prefix = check->prefix] {
          (void)base::mark_current_thread_background();
          state->result = core::verify_chain_prefix(path, prefix, &state->stop);
          state->done = true;
        });
    return;
  }
  if (!check->state->done) return;
  if (check->thread.joinable()) check->thread.join();
  const LogFn log = board_log_fn(w);
  const core::ChainPosition prefix = check->prefix;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *check->began).count();
  auto result = std::move(*check->state->result);
  w.remove_resource<ChainPrefixCheck>();
  if (!result) {
    log(LogLevel::kError,
        fmt::format("[engine] cannot verify event chain lines 1..{}: {}", prefix.seq, result.error()));
    return;
  }
  if (auto* chain = w.get_resource<Chain>())
    chain->with_log([&](core::ChainLog& l) {
      l.settle_prefix(prefix, *result);
      return 0;
    });
  if (!*result) {
    log(LogLevel::kInfo,
        fmt::format("[engine] event chain lines 1..{} verified in the background ({} ms)", prefix.seq, ms));
    return;
  }
  const std::string text = integrity_break_text(**result);
  log(LogLevel::kError, fmt::format("[engine] {}", text));
  if (auto* warnings = w.get_resource<PendingChainWarnings>()) warnings->texts.push_back(text);
  log(LogLevel::kInfo, break_within_text(**result, prefix.seq));
}

}  // namespace vumo::engine::board
