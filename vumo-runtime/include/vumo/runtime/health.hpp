#pragma once
// What the health and metrics routes read without touching the world: the
// process's boot id, and the ES topology watch's figures, which the engine's
// frame loop advances and the metrics text reports.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vumo::runtime {

// "boot_" and 32 lowercase hex digits of 16 random bytes, made once per
// process (safe against concurrent first callers); without a random source,
// "boot_<unix nanoseconds>_<pid>".
const std::string& boot_id();

// The ES topology watch's figures, shared between the engine (writer) and the
// HTTP API (reader). `ticks` advances every frame; it is the watch's liveness.
struct EsWatchFigures {
  std::atomic<uint64_t> ticks{0};
  std::atomic<uint64_t> atoms{0};
  std::atomic<uint64_t> partials{0};
};

// Three Prometheus families (ticks counter, atoms and partials gauges), each
// with one sample labelled service="<service>".
std::string render_es_topology_metrics(std::string_view service, const EsWatchFigures& figures);

// The process's resource families followed by the ES watch's.
std::string render_metrics_text(std::string_view service, const EsWatchFigures& figures);

}  // namespace vumo::runtime
