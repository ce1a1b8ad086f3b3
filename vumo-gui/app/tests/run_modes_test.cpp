#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vumo/gui/app/run_modes.hpp"

namespace vumo::gui::app {
namespace {

std::string chosen(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/vumo-gui");
  const RunChoice c = choose_run(args);
  switch (c.kind) {
    case RunKind::Listing: return "LISTING";
    case RunKind::Windowed: return "WINDOWED";
    case RunKind::Headless: return std::string(c.run->name);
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
