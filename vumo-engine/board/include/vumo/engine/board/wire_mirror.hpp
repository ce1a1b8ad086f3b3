#pragma once
// Degraded-mode helpers called after a board change is done, so that a
// failing store never undoes it: copying a wire into (or out of) the store's
// knowledge graph, and turning a failed persistence step into one incident
// (an error line and an event-sink record) the operator can find by its id.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::board {

void mirror_wire(BoardStore* store, protocol::WireKind kind, const std::string& from, const std::string& to,
                 const std::optional<std::string>& value, const std::string& created_by, const LogFn& log);
// The line mirror_wire logs for the store's answer to one wire; a null
// outcome means no store was open. For callers that mirror many wires in one
// BoardStore::mirror_wire_edges call.
void log_wire_mirror(const base::Result<void>* outcome, protocol::WireKind kind, const std::string& from,
                     const std::string& to, const LogFn& log);
void unmirror_wire(BoardStore* store, protocol::WireKind kind, const std::string& from, const std::string& to,
                   const LogFn& log);

// "inc_" and the last 16 characters of a fresh ULID, lower-cased.
std::string new_incident_id();

// Logs "[engine] <label> failed (<target>): <error> incident=<id>
// code=runtime.persist.failed", emits the sink record and returns the id.
std::string report_persist_failure(std::string_view label, std::string_view target,
                                   const std::optional<std::string>& agent_id, std::string_view error,
                                   const LogFn& log);

}  // namespace vumo::engine::board
