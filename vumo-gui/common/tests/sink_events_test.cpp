#include <gtest/gtest.h>

#include "vumo/gui/common/sink_events.hpp"

namespace vumo::gui::common {
namespace {

using sink::EventCode;
using sink::Severity;

TEST(GuiSinkEvents, LogLinesTakeTheirLevelFromExactWords) {
  struct Case {
    const char* level;
    Severity want;
  };
  const Case cases[] = {{"WARN", Severity::Warn},
                        {"ERROR", Severity::Error},
                        {"INFO", Severity::Info},
                        {"warn", Severity::Info},
                        {"WARNING", Severity::Info}};
  for (const auto& c : cases) {
    auto ev = gui_log_event(c.level, "update", "event=dismissed version=1.0.0");
    EXPECT_EQ(ev.severity, c.want) << c.level;
    EXPECT_EQ(ev.code, EventCode::GuiDiag);
    EXPECT_EQ(ev.fields.detail, "update event=dismissed version=1.0.0");
  }
}

TEST(GuiSinkEvents, LifecycleWordTable) {
  struct Case {
    const char* word;
    std::optional<std::string> detail;
    EventCode code;
    Severity severity;
    std::optional<std::string> want_detail;
  };
  const Case cases[] = {
      {"exited", std::nullopt, EventCode::GuiAgentExited, Severity::Info, std::nullopt},
      {"exited", "code 3", EventCode::GuiAgentExited, Severity::Info, "code 3"},
      {"spawned", std::nullopt, EventCode::GuiAgentStarted, Severity::Info, std::nullopt},
      {"start-failed:binary-not-found", std::nullopt, EventCode::GuiAgentBinaryNotFound, Severity::Error, std::nullopt},
      {"start-failed:spawn-failed", std::nullopt, EventCode::GuiAgentSpawnFailed, Severity::Error, std::nullopt},
      {"start-failed:exited-immediately", std::nullopt, EventCode::GuiAgentExitedImmediately, Severity::Error,
       std::nullopt},
      {"start-failed:pty-open-failed", std::nullopt, EventCode::GuiPtyOpenFailed, Severity::Error, std::nullopt},
      {"start-failed:refused", std::nullopt, EventCode::GuiAgentStartRefused, Severity::Error, std::nullopt},
      {"start-failed:refused-now", std::nullopt, EventCode::GuiDiag, Severity::Error,
       "agent event=start-failed:refused-now"},
      {"start-failed:", std::nullopt, EventCode::GuiDiag, Severity::Error, "agent event=start-failed:"},
      {"restarted", std::nullopt, EventCode::GuiDiag, Severity::Info, "agent event=restarted"},
      {"restarted", "why", EventCode::GuiDiag, Severity::Error, "why"},
      {"Exited", std::nullopt, EventCode::GuiDiag, Severity::Info, "agent event=Exited"},
  };
  for (const auto& c : cases) {
    auto ev = agent_lifecycle_event("agent-1", c.word, c.detail);
    EXPECT_EQ(ev.code, c.code) << c.word;
    EXPECT_EQ(ev.severity, c.severity) << c.word;
    EXPECT_EQ(ev.fields.detail, c.want_detail) << c.word;
    EXPECT_EQ(ev.fields.agent_id, "agent-1");
  }
}

TEST(GuiSinkEvents, PtyFailuresFillTheirOwnFields) {
  auto nf = pty_event("a", BinaryNotFound{"claude", {"/usr/bin", "/bin"}});
  EXPECT_EQ(nf.code, EventCode::GuiAgentBinaryNotFound);
  EXPECT_EQ(nf.severity, Severity::Error);
  EXPECT_EQ(nf.fields.binary_name, "claude");
  EXPECT_EQ(nf.fields.search_dirs, (std::vector<std::string>{"/usr/bin", "/bin"}));
  EXPECT_FALSE(nf.fields.detail);

  auto ex = pty_event("a", ExitedImmediately{std::nullopt, "usage: ..."});
  EXPECT_EQ(ex.code, EventCode::GuiAgentExitedImmediately);
  EXPECT_FALSE(ex.fields.exit_code);
  EXPECT_EQ(ex.fields.first_output, "usage: ...");

  EXPECT_EQ(pty_event("a", SpawnFailed{"x", "EACCES"}).fields.detail, "EACCES");
  EXPECT_EQ(pty_event("a", StartRefused{"no"}).code, EventCode::GuiAgentStartRefused);
  auto open = pty_event("a", PtyOpenFailed{"ENOSPC"});
  EXPECT_EQ(open.code, EventCode::GuiPtyOpenFailed);
  EXPECT_FALSE(open.fields.binary_name);
}

}  // namespace
}  // namespace vumo::gui::common
