#include "es_drive_narration.hpp"

#include "es_drive_internal.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "vumo/core/es/es_views.hpp"
#include "vumo/core/es/narration.hpp"

namespace vumo::engine::es {

NarrationWindow open_narration_window(board::Chain chain) {
  auto window = chain.with_log([](core::ChainLog& log) {
    return NarrationWindow{log.last_seq(), core::chain_mark(log)};
  });
  return window.value_or(NarrationWindow{});
}

uint64_t step_narration(FrameCtx& f, board::Chain chain, const NarrationWindow& window) {
  const bool engine_open = f.s.engine.has_value();
  uint64_t seq_after = window.seq_before;
  std::vector<core::Event> events;
  // One hold of the lock for both reads: the events read are exactly those
  // up to seq_after. Only the lines after the mark are read, never the
  // whole file, so a long chain costs a frame nothing more.
  chain.with_log([&](core::ChainLog& log) {
    seq_after = log.last_seq();
    if (engine_open && window.seq_before < seq_after) {
      if (auto read = core::read_chain_from_mark(log, window.mark)) events = std::move(*read);
    }
    return 0;
  });
  if (window.seq_before >= seq_after) return 0;
  uint64_t hops = 0;
  for (const auto& n : core::es::narrate_events(events)) {
    drive_log(f.w, LogLevel::kInfo, fmt::format("ES {} {}: {}", n.node_kind, n.node_id, n.text));
    ++hops;
  }
  drive_log(f.w, LogLevel::kInfo,
            fmt::format("ES {} chain event(s) appended (seq {} -> {}); {} were ES hops named per-tile above{}",
                        seq_after - window.seq_before, window.seq_before, seq_after, hops,
                        hops == 0 ? " — no ES hop in this window (the other records are not ours)" : ""));
  return hops;
}

void step_chest_seals(FrameCtx& f) {
  if (!f.s.engine || !census_has(f, EsTileKind::Chest)) return;
  for (const auto& t : f.census) {
    if (t.kind != EsTileKind::Chest) continue;
    const uint64_t n = core::es::chest_inventory_len(*f.s.engine, t.id).value_or(0);
    auto it = f.s.chest_counts.find(t.id);
    // The largest count announced stays: a chest that was unloaded speaks
    // again only when it holds more than it ever did.
    if (n <= (it != f.s.chest_counts.end() ? it->second : 0)) continue;
    f.s.chest_counts[t.id] = n;
    drive_log(f.w, LogLevel::kInfo,
              fmt::format("ES chest {}: ARTIFACT SEALED (inventory={}, seal-record journaled alongside — the two "
                          "observables of one event)",
                          t.id, n));
  }
}

}  // namespace vumo::engine::es
