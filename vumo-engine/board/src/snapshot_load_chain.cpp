#include <fmt/format.h>

#include "vumo/engine/board/snapshot_load_chain.hpp"

namespace vumo::engine::board {

namespace {

// Logged through "[engine] {}" and kept for the clients.
void warn(ChainAdmission& out, std::string text, const LogFn& log) {
  log(LogLevel::kError, fmt::format("[engine] {}", text));
  out.warnings.push_back(std::move(text));
}

std::string debug_optional(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

// Step 14: whether the records after the stamp may be replayed.
bool anchor_holds(ChainAdmission& out, core::ChainLog& chain, uint64_t s, const std::string& h, const LogFn& log) {
  if (h.empty()) return true;
  if (chain.last_seq() < s) {
    warn(out,
         fmt::format("chain TAIL-TRUNCATION detected: chain ends at seq {} but snapshot checkpoint is seq {} — "
                     "refusing replay, running from snapshot only",
                     chain.last_seq(), s),
         log);
    return false;
  }
  auto at = core::read_chain_hash_at(chain, s);
  if (!at) {
    log(LogLevel::kError, fmt::format("[engine] chain hash_at_seq failed: {} — refusing replay", at.error()));
    return false;
  }
  if (*at != h) {
    warn(out,
         fmt::format("chain/snapshot DIVERGENCE at seq {}: stored line hash {} != snapshot stamp — refusing replay, "
                     "running from snapshot only",
                     s, debug_optional(*at)),
         log);
    return false;
  }
  return true;
}

}  // namespace

bool admit_for_replay(const core::Event& event) {
  if (event.event_class != core::EventClass::Control) return false;
  if (!event.kind.starts_with("graph.") && !event.kind.starts_with("user.")) return false;
  if (!event.payload.is_object()) return false;
  auto it = event.payload.find("verdict");
  return it != event.payload.end() && it->is_string() && it->get_ref<const std::string&>() == "applied";
}

base::Result<ChainAdmission> open_and_admit(const std::filesystem::path& path, uint64_t stamp_seq,
                                            const std::string& stamp_hash, const LogFn& log) {
  auto opened = core::open_event_log(path);
  if (!opened) {
    std::string line = fmt::format("[engine] FATAL: cannot open event chain {}: {}", path.string(), opened.error());
    log(LogLevel::kError, line);
    return base::Err(std::move(line));
  }
  ChainAdmission out;
  core::ChainLog& chain = out.log.emplace(std::move(*opened));
  log(LogLevel::kInfo, fmt::format("[engine] event chain open: {} ({} events, last seq {})", path.string(),
                                   chain.events_read(), chain.last_seq()));
  if (chain.torn_tail_cut())
    log(LogLevel::kWarning, fmt::format("[engine] chain torn tail truncated (crash mid-write) — resuming at seq {}",
                                        chain.last_seq()));
  const std::optional<uint64_t> broken = chain.broken_at();
  if (broken)
    warn(out,
         fmt::format("chain INTEGRITY BREAK at seq {}: prev_hash mismatch — possible tampering; replay stops at the "
                     "break, running from snapshot state",
                     *broken),
         log);
  if (!anchor_holds(out, chain, stamp_seq, stamp_hash, log)) return out;

  auto events = core::read_chain_since(chain, stamp_seq + 1);
  if (!events) {
    log(LogLevel::kError, fmt::format("[engine] cannot read chain for replay: {}", events.error()));
    return out;
  }
  uint64_t read = 0, skipped = 0;
  for (auto& ev : *events) {
    if (broken && ev.seq >= *broken) break;
    ++read;
    if (admit_for_replay(ev))
      out.backlog.events.push_back(std::move(ev));
    else
      ++skipped;
  }
  log(LogLevel::kInfo, fmt::format("[engine] chain replay: {} event(s) read, {} queued to fold, {} designed-skip at "
                                   "gate 1",
                                   read, out.backlog.events.size(), skipped));
  return out;
}

}  // namespace vumo::engine::board
