#pragma once
// The client's records of the shared event sink: diagnostic lines, pseudo-
// terminal failures and agent lifecycle words, classified here and handed to
// the sink, which owns queueing, files and the record's shape. Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/sink/sink.hpp"

namespace vumo::gui::common {

// What one emitter hands to the sink.
struct SinkEvent {
  sink::Severity severity = sink::Severity::Info;
  sink::EventCode code = sink::EventCode::GuiDiag;
  sink::Fields fields;
};

// A failure of an agent's pseudo-terminal session.
struct BinaryNotFound {
  std::string binary_name;
  std::vector<std::string> search_dirs;
};
struct SpawnFailed {
  std::string binary_name;
  std::string detail;
};
struct ExitedImmediately {
  std::optional<int32_t> exit_code;
  std::string first_output;
};
struct StartRefused {
  std::string detail;
};
struct PtyOpenFailed {
  std::string detail;
};
using PtyFailure = std::variant<BinaryNotFound, SpawnFailed, ExitedImmediately, StartRefused, PtyOpenFailed>;

// Level "WARN" or "ERROR" exactly, else INFO; code gui.diag; detail
// "{component} {text}".
SinkEvent gui_log_event(std::string_view level, std::string_view component, std::string_view text);
SinkEvent pty_event(std::string_view agent_id, PtyFailure failure);
// "spawned", "exited", "start-failed:<code>", or any other word.
SinkEvent agent_lifecycle_event(std::string_view agent_id, std::string_view word, std::optional<std::string> detail);

// The three above, emitted to the process-wide sink.
void emit_gui_log_event(std::string_view level, std::string_view component, std::string_view text);
void emit_pty_event(std::string_view agent_id, PtyFailure failure);
void emit_agent_lifecycle_event(std::string_view agent_id, std::string_view word, std::optional<std::string> detail);

// How a room hands its diagnostic lines on: emit_gui_log_event in the client,
// a recorder in tests.
using GuiEventFn = std::function<void(std::string_view level, std::string_view component, std::string_view text)>;
GuiEventFn sink_gui_events();

}  // namespace vumo::gui::common
