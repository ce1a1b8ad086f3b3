#include "vumo/engine/board/wire_mirror.hpp"

#include <fmt/format.h>

#include <cctype>

#include "vumo/core/ulid.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::engine::board {

void log_wire_mirror(const base::Result<void>* outcome, protocol::WireKind kind, const std::string& from,
                     const std::string& to, const LogFn& log) {
  const std::string_view name = wire_kind_name(kind);
  if (!outcome) {
    log(LogLevel::kWarning, fmt::format("[engine] doc store unavailable — {} wire {}->{} NOT mirrored as a wire edge "
                                        "(DEGRADED; canvas-side wire still works)",
                                        name, from, to));
  } else if (*outcome) {
    log(LogLevel::kInfo, fmt::format("[engine] WIRE node:{} -> wire -> node:{} (kind {})", from, to, name));
  } else {
    log(LogLevel::kError, fmt::format("[engine] WIRE mirror for {} wire {}->{} FAILED ({}) — the canvas wire stands "
                                      "but the knowledge-graph edge was not persisted",
                                      name, from, to, outcome->error()));
  }
}

void mirror_wire(BoardStore* store, protocol::WireKind kind, const std::string& from, const std::string& to,
                 const std::optional<std::string>& value, const std::string& created_by, const LogFn& log) {
  if (!store) return log_wire_mirror(nullptr, kind, from, to, log);
  const auto r = store->mirror_wire_edge(from, to, std::string(wire_kind_name(kind)), value, created_by);
  log_wire_mirror(&r, kind, from, to, log);
}

void unmirror_wire(BoardStore* store, protocol::WireKind kind, const std::string& from, const std::string& to,
                   const LogFn& log) {
  const std::string_view name = wire_kind_name(kind);
  if (!store) {
    log(LogLevel::kWarning, fmt::format("[engine] doc store unavailable — {} wire {}->{} unwire NOT mirrored "
                                        "(DEGRADED; a stale wire edge may remain)",
                                        name, from, to));
    return;
  }
  auto r = store->remove_wire_edge(from, to);
  if (r) {
    log(LogLevel::kInfo, fmt::format("[engine] UNWIRE node:{} -x- node:{} (kind {})", from, to, name));
  } else {
    log(LogLevel::kError, fmt::format("[engine] UNWIRE mirror for {} wire {}->{} FAILED ({}) — stale knowledge-graph "
                                      "edge may remain",
                                      name, from, to, r.error()));
  }
}

std::string new_incident_id() {
  const std::string ulid = core::new_ulid();
  std::string tail = ulid.substr(ulid.size() - 16);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "inc_" + tail;
}

std::string report_persist_failure(std::string_view label, std::string_view target,
                                   const std::optional<std::string>& agent_id, std::string_view error,
                                   const LogFn& log) {
  std::string id = new_incident_id();
  std::string message = fmt::format("{} failed ({}): {}", label, target, error);
  log(LogLevel::kError, fmt::format("[engine] {} incident={} code=runtime.persist.failed", message, id));
  sink::Fields fields;
  fields.incident = id;
  fields.detail = std::move(message);
  fields.agent_id = agent_id;
  sink::sink_emit(sink::Severity::Error, sink::EventCode::RuntimePersistFailed, std::move(fields));
  return id;
}

}  // namespace vumo::engine::board
