#pragma once
// What the health and metrics routes read without touching the world: the
// process's boot id, and the ES topology watch's figures, which the engine's
// frame loop advances and the metrics text reports.

#include <memory>
#include <string>
#include <string_view>

#include "vumo/core/es/es_topology_metrics.hpp"

namespace vumo::runtime::api {

// "boot_" and 32 lowercase hex digits of 16 random bytes, made once per
// process (safe against concurrent first callers); without a random source,
// "boot_<unix nanoseconds>_<pid>".
const std::string& boot_id();

// The ES topology watch's figures, shared between the engine (writer) and the
// HTTP API (reader); their text is the ES recognition's.
using EsWatchFigures = core::es::EsWatchFigures;
using core::es::render_es_topology_metrics;

// The process's resource families followed by the ES watch's.
std::string render_metrics_text(std::string_view service, const EsWatchFigures& figures);

}  // namespace vumo::runtime::api
