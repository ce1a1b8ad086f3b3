#include <fmt/format.h>

#include "vumo/core/es/es_topology_metrics.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::core::es {

namespace {

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::string_view label, uint64_t value) {
  out +=
      fmt::format("# HELP {} {}\n# TYPE {} {}\n{}{{service=\"{}\"}} {}\n", name, help, name, type, name, label, value);
}

}  // namespace

void bump_es_watch_ticks(EsWatchFigures& figures) { figures.ticks.fetch_add(1, std::memory_order_relaxed); }

void set_es_topology_gauges(EsWatchFigures& figures, uint64_t atoms, uint64_t partials) {
  figures.atoms.store(atoms, std::memory_order_relaxed);
  figures.partials.store(partials, std::memory_order_relaxed);
}

std::string render_es_topology_metrics(std::string_view service, const EsWatchFigures& figures) {
  const std::string label = sink::escape_label_value(service);
  const uint64_t ticks = figures.ticks.load(std::memory_order_relaxed);
  const uint64_t atoms = figures.atoms.load(std::memory_order_relaxed);
  const uint64_t partials = figures.partials.load(std::memory_order_relaxed);
  std::string out;
  family(out, "jaxo_es_watch_ticks_total", "counter",
         "ES topology-watch pulse; advances every frame. FROZEN across scrapes = the ES watch loop is DEAD (alarm on "
         "rate==0), same meaning the vanished heartbeat line had. This is the liveness carrier.",
         label, ticks);
  family(out, "jaxo_es_atoms", "gauge",
         "Current recognized ES atom-loop count. STATE, not liveness: legitimately constant while the canvas is quiet "
         "— never alarm on this being static.",
         label, atoms);
  family(out, "jaxo_es_partials", "gauge",
         "Current recognized ES partial count. STATE, not liveness (see jaxo_es_atoms).", label, partials);
  return out;
}

}  // namespace vumo::core::es
