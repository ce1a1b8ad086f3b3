#pragma once
// The ES topology watch's three figures and their Prometheus text: a counter
// that advances on every run of the watch (its liveness) and two gauges with
// the latest recognition's atom and partial counts.
//
//   auto figures = std::make_shared<EsWatchFigures>();   // one per engine process
//   bump_es_watch_ticks(*figures);                        // main thread, each frame
//   set_es_topology_gauges(*figures, atoms, partials);
//   body += render_es_topology_metrics("vumo-engine", *figures);   // any thread
//
// Promises:
//   - Every value is an atomic of its own, read and written without a lock
//     and with no ordering among them: a scrape may pair the atoms of one
//     recognition with the partials of the next.
//   - The text is always nine lines (HELP, TYPE and sample per family, in the
//     order ticks, atoms, partials), each ending in a line feed; the samples
//     carry the single label service="<service>", its value escaped as the
//     text format requires, and no timestamp.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vumo::core::es {

struct EsWatchFigures {
  std::atomic<uint64_t> ticks{0};     // jaxo_es_watch_ticks_total, never decreases
  std::atomic<uint64_t> atoms{0};     // jaxo_es_atoms
  std::atomic<uint64_t> partials{0};  // jaxo_es_partials
};

void bump_es_watch_ticks(EsWatchFigures& figures);
void set_es_topology_gauges(EsWatchFigures& figures, uint64_t atoms, uint64_t partials);
std::string render_es_topology_metrics(std::string_view service, const EsWatchFigures& figures);

}  // namespace vumo::core::es
