#include "vumo/gui/common/sink_events.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace vumo::gui::common {
namespace {

using sink::EventCode;
using sink::Severity;

struct FailureCode {
  std::string_view word;
  EventCode code;
};
constexpr std::array<FailureCode, 5> kStartFailures = {{
    {"binary-not-found", EventCode::GuiAgentBinaryNotFound},
    {"spawn-failed", EventCode::GuiAgentSpawnFailed},
    {"exited-immediately", EventCode::GuiAgentExitedImmediately},
    {"pty-open-failed", EventCode::GuiPtyOpenFailed},
    {"refused", EventCode::GuiAgentStartRefused},
}};

constexpr std::string_view kStartFailed = "start-failed:";

}  // namespace

SinkEvent gui_log_event(std::string_view level, std::string_view component, std::string_view text) {
  SinkEvent ev;
  ev.severity = level == "WARN" ? Severity::Warn : level == "ERROR" ? Severity::Error : Severity::Info;
  ev.code = EventCode::GuiDiag;
  ev.fields.detail = fmt::format("{} {}", component, text);
  return ev;
}

SinkEvent pty_event(std::string_view agent_id, PtyFailure failure) {
  SinkEvent ev;
  ev.severity = Severity::Error;
  ev.fields.agent_id = std::string(agent_id);
  auto& f = ev.fields;
  std::visit(
      [&](auto&& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BinaryNotFound>) {
          ev.code = EventCode::GuiAgentBinaryNotFound;
          f.binary_name = std::move(v.binary_name);
          f.search_dirs = std::move(v.search_dirs);
        } else if constexpr (std::is_same_v<V, SpawnFailed>) {
          ev.code = EventCode::GuiAgentSpawnFailed;
          f.binary_name = std::move(v.binary_name);
          f.detail = std::move(v.detail);
        } else if constexpr (std::is_same_v<V, ExitedImmediately>) {
          ev.code = EventCode::GuiAgentExitedImmediately;
          f.exit_code = v.exit_code;
          f.first_output = std::move(v.first_output);
        } else if constexpr (std::is_same_v<V, StartRefused>) {
          ev.code = EventCode::GuiAgentStartRefused;
          f.detail = std::move(v.detail);
        } else {
          ev.code = EventCode::GuiPtyOpenFailed;
          f.detail = std::move(v.detail);
        }
      },
      std::move(failure));
  return ev;
}

SinkEvent agent_lifecycle_event(std::string_view agent_id, std::string_view word, std::optional<std::string> detail) {
  SinkEvent ev;
  ev.fields.agent_id = std::string(agent_id);
  bool unclassified = false;
  if (word == "exited" || word == "spawned") {
    ev.code = word == "exited" ? EventCode::GuiAgentExited : EventCode::GuiAgentStarted;
    ev.severity = Severity::Info;
  } else if (word.starts_with(kStartFailed)) {
    const std::string_view code = word.substr(kStartFailed.size());
    ev.severity = Severity::Error;
    ev.code = EventCode::GuiDiag;
    unclassified = true;
    for (const auto& entry : kStartFailures) {
      if (entry.word == code) {
        ev.code = entry.code;
        unclassified = false;
      }
    }
  } else {
    ev.code = EventCode::GuiDiag;
    ev.severity = detail ? Severity::Error : Severity::Info;
    unclassified = true;
  }
  if (detail) {
    ev.fields.detail = std::move(detail);
  } else if (unclassified) {
    ev.fields.detail = fmt::format("agent event={}", word);
  }
  return ev;
}

namespace {
void emit(SinkEvent ev) { sink::sink_emit(ev.severity, ev.code, std::move(ev.fields)); }
}  // namespace

void emit_gui_log_event(std::string_view level, std::string_view component, std::string_view text) {
  emit(gui_log_event(level, component, text));
}
void emit_pty_event(std::string_view agent_id, PtyFailure failure) { emit(pty_event(agent_id, std::move(failure))); }
void emit_agent_lifecycle_event(std::string_view agent_id, std::string_view word, std::optional<std::string> detail) {
  emit(agent_lifecycle_event(agent_id, word, std::move(detail)));
}

GuiEventFn sink_gui_events() {
  return [](std::string_view level, std::string_view component, std::string_view text) {
    emit_gui_log_event(level, component, text);
  };
}

}  // namespace vumo::gui::common
