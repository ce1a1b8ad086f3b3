#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "vumo/gui/app/run_modes.hpp"

namespace vumo::gui::app {
namespace {

std::string chosen(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/vumo-gui");
  const RunChoice c = choose_run(args);
  switch (c.kind) {
    case RunKind::Listing:
      return "LISTING";
    case RunKind::Windowed:
      return "WINDOWED";
    case RunKind::Headless:
      return std::string(c.run->name);
  }
  return "?";
}

TEST(GuiRunModes, ArgumentVectorTable) {
  struct Case {
    std::vector<std::string> args;
    const char* run;
  };
  const std::vector<Case> cases = {
      {{}, "WINDOWED"},
      {{"--headless"}, "HEADLESS"},
      {{"--headless-swarms", "--headless-cmd"}, "LISTING"},
      {{"--headless-cmd", "--headless-swarms"}, "LISTING"},
      {{"--headless-stamp", "--headless-cmd"}, "HEADLESS-CMD"},
      {{"--headless-undo", "--headless-wirekind"}, "HEADLESS-WIREKIND"},
      {{"--headless-predicted-observe", "--headless-predicted"}, "HEADLESS-PREDICTED"},
      {{"--headless-predicted-observe"}, "HEADLESS-PREDICTED-OBSERVE"},
      {{"--headless", "--headless-belts"}, "HEADLESS-BELTS"},
      {{"--headless-new-local", "--headless-host"}, "HEADLESS-NEW-LOCAL"},
      {{"--headless-host", "--headless-wirekind"}, "HEADLESS-HOST"},
      {{"--headless-blueprint-journey", "--headless"}, "HEADLESS-BLUEPRINT-JOURNEY"},
      {{"--headless-cmd", "--headless-cmd", "--headless-cmd"}, "HEADLESS-CMD"},
      // Whole arguments only.
      {{"--headless-cmd=1"}, "WINDOWED"},
      {{"--HEADLESS"}, "WINDOWED"},
      {{"--headless-c"}, "WINDOWED"},
      {{"--headless "}, "WINDOWED"},
      {{"-h"}, "WINDOWED"},
      {{"--headless-swarmsx", "--headless-cmd"}, "HEADLESS-CMD"},
      {{std::string("--headless\xff")}, "WINDOWED"},
      {{std::string("--headless-cmd\0", 15)}, "WINDOWED"},
      {{"extra", "--headless-prompt", "words"}, "HEADLESS-PROMPT"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(chosen(c.args), c.run) << shown;
  }
  // The program path takes part in the comparison too.
  const std::vector<std::string> as_path = {"--headless-stamp"};
  EXPECT_EQ(choose_run(as_path).run->name, "HEADLESS-STAMP");
}

TEST(GuiRunModes, EveryHeadlessSwitchSelectsItsRunAlone) {
  ASSERT_EQ(headless_runs().size(), 34u);  // 33 switches and the plain client
  EXPECT_EQ(headless_runs().back().switch_text, "--headless");
  for (const auto& run : headless_runs()) {
    const std::vector<std::string> args = {"vumo-gui", std::string(run.switch_text)};
    const RunChoice c = choose_run(args);
    ASSERT_EQ(c.kind, RunKind::Headless);
    EXPECT_EQ(c.run, &run);
  }
}

TEST(GuiRunModes, OnlyTheRunsThatHostAgentsHostThemAndFewerServeTheSocket) {
  using H = HeadlessHosting;
  const std::vector<std::pair<std::string_view, H>> hosting = {
      {"--headless-host", H::AgentHostAndRelay}, {"--headless-pty", H::AgentHostAndRelay},
      {"--headless-fire", H::AgentHostAndRelay}, {"--headless-trigger", H::AgentHostAndRelay},
      {"--headless-spectate", H::AgentHost},     {"--headless-invoke", H::AgentHost},
      {"--headless-ctx", H::AgentHost},
  };
  for (const auto& run : headless_runs()) {
    const auto named =
        std::find_if(hosting.begin(), hosting.end(), [&](const auto& entry) { return entry.first == run.switch_text; });
    EXPECT_EQ(run.hosting, named != hosting.end() ? named->second : H::None) << run.switch_text;
  }
}

TEST(GuiRunModes, StartLines) {
  auto line = [](std::string_view sw) {
    const std::vector<std::string> args = {std::string(sw)};
    return start_line(*choose_run(args).run);
  };
  EXPECT_EQ(line("--headless"), "[gui] starting HEADLESS client @ 64 Hz, timeout 8s");
  EXPECT_EQ(line("--headless-host"), "[gui] starting HEADLESS-HOST client @ 64 Hz (runs until killed)");
  EXPECT_EQ(line("--headless-new-local"), "[gui] starting HEADLESS-NEW-LOCAL driver @ 64 Hz");
  EXPECT_EQ(line("--headless-predicted"), "[gui] starting HEADLESS-PREDICTED driver @ 64 Hz, timeout 150s");
  EXPECT_EQ(line("--headless-predicted-observe"),
            "[gui] starting HEADLESS-PREDICTED-OBSERVE client @ 64 Hz, timeout 150s");
  EXPECT_EQ(line("--headless-wirekind"), "[gui] starting HEADLESS-WIREKIND client @ 64 Hz, timeout 30s");
  EXPECT_EQ(line("--headless-belts"), "[gui] starting HEADLESS-BELTS client @ 64 Hz");
  EXPECT_EQ(line("--headless-promptsize"), std::nullopt);
  EXPECT_EQ(windowed_start_line(), "[gui] starting WINDOWED client @ 64 Hz");
}

}  // namespace
}  // namespace vumo::gui::app

namespace vumo::gui::app {
namespace {

// The precedence of the 33 mode switches, the plain client last.
const std::vector<std::string> kPrecedence = {"--headless-new-local",
                                              "--headless-switch",
                                              "--headless-host",
                                              "--headless-wirekind",
                                              "--headless-wirekind-verify",
                                              "--headless-wirekind-unwire",
                                              "--headless-wire-embed",
                                              "--headless-kg3-wire",
                                              "--headless-kg3-tray",
                                              "--headless-kg3-verify",
                                              "--headless-chain",
                                              "--headless-chain-verify",
                                              "--headless-undo",
                                              "--headless-undo-b",
                                              "--headless-config",
                                              "--headless-predicted",
                                              "--headless-predicted-observe",
                                              "--headless-presence",
                                              "--headless-catalog",
                                              "--headless-pty",
                                              "--headless-fire",
                                              "--headless-spectate",
                                              "--headless-script",
                                              "--headless-invoke",
                                              "--headless-ctx",
                                              "--headless-trigger",
                                              "--headless-promptsize",
                                              "--headless-prompt",
                                              "--headless-activity",
                                              "--headless-belts",
                                              "--headless-cmd",
                                              "--headless-stamp",
                                              "--headless-blueprint-journey",
                                              "--headless"};

TEST(GuiHeadless, EveryPairOfSwitchesRunsTheEarlierOne) {
  ASSERT_EQ(headless_runs().size(), kPrecedence.size());
  for (size_t i = 0; i < kPrecedence.size(); ++i) {
    EXPECT_EQ(headless_runs()[i].switch_text, kPrecedence[i]);
    for (size_t j = 0; j < kPrecedence.size(); ++j) {
      if (i == j) continue;
      const std::vector<std::string> args = {"vumo-gui", kPrecedence[j], kPrecedence[i]};
      const RunChoice c = choose_run(args);
      ASSERT_EQ(c.kind, RunKind::Headless);
      EXPECT_EQ(c.run->switch_text, kPrecedence[std::min(i, j)]) << kPrecedence[i] << " " << kPrecedence[j];
    }
    // The listing outranks every one of them, wherever it stands.
    for (const auto& args : {std::vector<std::string>{"--headless-swarms", kPrecedence[i]},
                             std::vector<std::string>{kPrecedence[i], "x", "--headless-swarms"}}) {
      EXPECT_EQ(choose_run(args).kind, RunKind::Listing) << kPrecedence[i];
    }
    // Whole arguments only: no case folding, no value, no further characters.
    std::string upper = kPrecedence[i];
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const auto& near : {upper, kPrecedence[i] + "=1", kPrecedence[i] + "x", kPrecedence[i].substr(1)}) {
      const std::vector<std::string> args = {"vumo-gui", near};
      EXPECT_EQ(choose_run(args).kind, RunKind::Windowed) << near;
    }
  }
}

TEST(GuiHeadless, WatchdogLimitsAndFailLines) {
  struct Case {
    const char* sw;
    uint32_t limit;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"--headless", 512, "[NET] FAIL: no replication within timeout"},
      {"--headless-cmd", 960, "[NET] CMD-ROUNDTRIP FAIL"},
      {"--headless-belts", 960, "[NET] CMD-ROUNDTRIP FAIL"},
      {"--headless-config", 1280, "[NET] CONFIG-ROUNDTRIP FAIL: timeout"},
      {"--headless-undo", 1600, "[NET] UNDO-ROUNDTRIP FAIL: timeout"},
      {"--headless-undo-b", 960, "[NET] UNDO-B FAIL: timeout"},
      {"--headless-chain", 1600, "[NET] CHAIN-DRIVE FAIL: timeout"},
      {"--headless-chain-verify", 960, "[NET] CHAIN-VERIFY FAIL: timeout"},
      {"--headless-predicted-observe", 9600, "[NET] PREDICTED FAIL: timeout"},
      {"--headless-fire", 0, ""},   // keeps its own budget
      {"--headless-stamp", 0, ""},  // counts in its probe resource
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args = {c.sw};
    const auto* run = choose_run(args).run;
    ASSERT_NE(run, nullptr) << c.sw;
    EXPECT_EQ(run->watchdog.limit, c.limit) << c.sw;
    EXPECT_EQ(run->watchdog.fail_line, c.line) << c.sw;
  }
  // The start line's timeout is the frame budget at 64 frames a second.
  for (const auto& run : headless_runs()) {
    if (run.watchdog.limit == 0 || !run.timeout_s) continue;
    EXPECT_EQ(static_cast<uint32_t>(*run.timeout_s) * 64, run.watchdog.limit) << run.switch_text;
  }
  // The modes this build drives.
  for (const char* sw : {"--headless", "--headless-cmd", "--headless-belts", "--headless-config", "--headless-undo",
                         "--headless-undo-b", "--headless-chain", "--headless-chain-verify", "--headless-fire"}) {
    const std::vector<std::string> args = {sw};
    const auto* run = choose_run(args).run;
    EXPECT_NE(run->install, nullptr) << sw;
  }
  for (const char* sw :
       {"--headless-catalog", "--headless-stamp", "--headless-blueprint-journey", "--headless-kg3-wire",
        "--headless-kg3-tray", "--headless-kg3-verify", "--headless-wire-embed", "--headless-wirekind",
        "--headless-wirekind-verify", "--headless-wirekind-unwire", "--headless-predicted",
        "--headless-predicted-observe", "--headless-presence", "--headless-new-local", "--headless-switch"}) {
    const std::vector<std::string> args = {sw};
    const auto* run = choose_run(args).run;
    EXPECT_NE(run->install, nullptr) << sw;
  }
}

}  // namespace
}  // namespace vumo::gui::app
