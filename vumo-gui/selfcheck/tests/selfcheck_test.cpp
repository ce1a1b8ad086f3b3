#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace pc = protocol;

// Runs `app` frame after frame without pacing until it stops.
int run_unpaced(ecs::App& app) {
  app.set_sleeper([](ecs::Clock::time_point) {});
  return app.run();
}

TEST(GuiHeadless, WatchdogFailsInTheFrameItsCounterReachesTheLimit) {
  for (uint32_t limit : {1u, 2u, 5u, 512u}) {
    ecs::App app;
    add_watchdog(app, "watchdog", limit, "[NET] FAIL: test");
    EXPECT_EQ(run_unpaced(app), 1) << limit;
    EXPECT_EQ(app.frames(), limit) << limit;
    EXPECT_EQ(app.world().get_resource<Watchdog>()->frames, limit);
  }
  // The counter wraps instead of stopping.
  Watchdog dog{std::nullopt, UINT32_MAX};
  EXPECT_FALSE(watchdog_step(dog, 10));
  EXPECT_EQ(dog.frames, 0u);
}

TEST(GuiHeadless, AnErrorAndASuccessInOneFrameEndWithStatusOne) {
  for (bool success_first : {true, false}) {
    ecs::App app;
    app.add_system(ecs::Update, "both", [success_first](ecs::World& world) {
      world.send_event(ecs::AppExit{success_first ? 0 : 1});
      world.send_event(ecs::AppExit{success_first ? 1 : 0});
    });
    EXPECT_EQ(run_unpaced(app), 1) << success_first;
    EXPECT_EQ(app.frames(), 1u);
  }
  // A driver's success in the frame the watchdog fires: still a failure.
  ecs::App app;
  add_watchdog(app, "watchdog", 3, "[NET] FAIL: test");
  app.add_system(ecs::Update, "driver", [](ecs::World& world) {
    if (world.get_resource<Watchdog>()->frames >= 2) succeed(world);
  });
  const int status = run_unpaced(app);
  EXPECT_EQ(status, app.frames() >= 3 ? 1 : 0);
  ecs::App ok;
  ok.add_system(ecs::Update, "driver", [](ecs::World& world) { succeed(world); });
  EXPECT_EQ(run_unpaced(ok), 0);
}

TEST(GuiHeadless, FireTimeoutSettingToFrameBudget) {
  struct Case {
    std::optional<std::string> text;
    uint32_t frames;
    bool warned;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1920, false},
      {"2.5", 160, false},
      {"abc", 1920, true},
      {" 5", 1920, true},
      {"5 ", 1920, true},
      {"0", 0, false},
      {"-3", 0, false},
      {"30", 1920, false},
      {"0.01", 0, false},
      {"", 1920, true},
      {"1e20", UINT32_MAX, false},
      {"+2", 128, false},
      {"++2", 1920, true},
      {"2,5", 1920, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    EXPECT_EQ(fire_frame_budget(c.text, [&](const std::string& n) { notes.push_back(n); }), c.frames)
        << c.text.value_or("(unset)");
    EXPECT_EQ(notes.size(), c.warned ? 1u : 0u) << c.text.value_or("(unset)");
    if (c.warned && !notes.empty()) {
      EXPECT_NE(notes[0].find("VUMO_FIRE_TIMEOUT_SECS"), std::string::npos);
      EXPECT_NE(notes[0].find("1920"), std::string::npos);
    }
  }
}

TEST(GuiHeadless, FireBudgetZeroFailsInTheFirstFrame) {
  vumo::testing::ScopedEnv env;
  env.set("VUMO_FIRE_TIMEOUT_SECS", "0");
  ecs::App app;
  install_fire(app);
  EXPECT_EQ(run_unpaced(app), 1);
  EXPECT_EQ(app.frames(), 1u);
}

TEST(GuiHeadless, SnapshotTrashHas) {
  vumo::testing::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return (dir.path() / name).string();
  };
  struct Case {
    const char* what;
    std::optional<std::string> path;
    const char* id;
    bool has;
  };
  const std::string trashed = write("trashed.toml", "[[trash]]\n[trash.agent]\nid = \"trig-1\"\n");
  const std::vector<Case> cases = {
      {"unset", std::nullopt, "trig-1", false},
      {"missing file", (dir.path() / "none.toml").string(), "trig-1", false},
      {"not UTF-8", write("bad.toml", "[[trash]]\n\"trig-1\"\n\xff\xfe"), "trig-1", false},
      {"no trash table", write("plain.toml", "[[agents]]\nid = \"trig-1\"\n"), "trig-1", false},
      {"trashed", trashed, "trig-1", true},
      {"other id", trashed, "agent-b", false},
      {"id without quotes", write("bare.toml", "[[trash]]\nid = trig-1\n"), "trig-1", false},
      {"prefix of a quoted id", trashed, "trig", false},
      {"id outside the trash records", write("elsewhere.toml", "[[agents]]\nid = \"trig-1\"\n[[trash]]\n"), "trig-1",
       true},
  };
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    if (c.path)
      env.set("VUMO_SNAPSHOT", *c.path);
    else
      env.unset("VUMO_SNAPSHOT");
    EXPECT_EQ(snapshot_trash_has(c.id), c.has) << c.what;
  }
}

TEST(GuiHeadless, DriverIdsAndForms) {
  EXPECT_EQ(cmd_placed_id(1), "7b7a5eed");
  EXPECT_EQ(cmd_placed_id(4242), "6be95eed");
  EXPECT_EQ(belt_ids(4242).front(), "belt-line-0-00001092");
  EXPECT_EQ(belt_ids(4242).back(), "belt-line-4-00001092");
  EXPECT_EQ(clockwise_after(pc::Direction::Up), pc::Direction::Right);
  EXPECT_EQ(clockwise_after(pc::Direction::Right), pc::Direction::Down);
  EXPECT_EQ(clockwise_after(pc::Direction::Down), pc::Direction::Left);
  EXPECT_EQ(clockwise_after(pc::Direction::Left), pc::Direction::Up);
  EXPECT_EQ(clockwise_after(std::nullopt), pc::Direction::Down);
  EXPECT_EQ(debug_trigger(pc::trigger::Timer{600000, "tick"}), "Timer { interval_ms: 600000, payload: \"tick\" }");
  EXPECT_EQ(debug_text("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

}  // namespace
}  // namespace vumo::gui::selfcheck
