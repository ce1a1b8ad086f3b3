#include "vumo/base/clock.hpp"
#include "vumo/ecs/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vumo::ecs {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

struct Log {
  std::vector<std::string> lines;
};

// An App driven by a hand-moved clock.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    app.set_time_source([this] { return clock.monotonic(); });
    app.set_error_handler([this](const ErrorReport& r) { errors.push_back(r.message); });
    app.init_resource<Log>();
  }
  void log_in(ScheduleLabel label, const std::string& name) {
    app.add_systems(label, make_system(name, [name](ResMut<Log> log) { log->lines.push_back(name); }));
  }
  std::vector<std::string>& log() { return app.world().get_resource<Log>()->lines; }
  const Time& time() { return *app.world().get_resource<Time>(); }

  base::ManualClock clock;
  App app;
  std::vector<std::string> errors;
};

TEST_F(AppTest, FrameRunsSchedulesInOrderAndStartupOnlyFirst) {
  // Registered out of order on purpose.
  log_in(Last, "last");
  log_in(PostUpdate, "post");
  log_in(Update, "update");
  log_in(FixedPostUpdate, "fixed_post");
  log_in(FixedUpdate, "fixed");
  log_in(FixedPreUpdate, "fixed_pre");
  log_in(PreUpdate, "pre");
  log_in(Startup, "startup");
  log_in(First, "first");
  app.update();
  EXPECT_THAT(log(), ElementsAre("startup", "first", "pre", "update", "post", "last"))
      << "no fixed step is due in the first frame";
  log().clear();
  clock.advance_ms(16);
  app.update();
  EXPECT_THAT(log(), ElementsAre("first", "pre", "fixed_pre", "fixed", "fixed_post", "update", "post", "last"));
}

TEST_F(AppTest, StartupCommandsAreVisibleInTheFirstUpdate) {
  struct Catalog {
    int entries = 3;
  };
  app.add_systems(Startup, make_system("load_catalog", [](Commands cmd) { cmd.insert_resource(Catalog{}); }));
  app.add_systems(Update, make_system("send_catalog", [](Res<Catalog> c, ResMut<Log> log) {
                    log->lines.push_back("sent " + std::to_string(c->entries));
                  }));
  app.update();
  EXPECT_THAT(log(), ElementsAre("sent 3"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(AppTest, FixedStepCatchesUpAndIsCapped) {
  int steps = 0;
  app.add_systems(FixedUpdate, make_system("step", [&steps] { ++steps; }));
  struct Case {
    int64_t advance_ms;
    int expected_steps;
    Time::Duration overstep;
  };
  // Step 15.625 ms; at most 8 steps per frame.
  const Case cases[] = {
      {0, 0, Time::Duration::zero()},                                // first frame: delta 0
      {50, 3, microseconds(3125)},                                   // late frame: 3 steps, 3.125 ms left
      {12, 0, microseconds(15125)},                                  // not yet a whole step
      {1, 1, microseconds(500)},                                     // the remainder completes one
      {1000, 8, microseconds(500 + 1000000) % microseconds(15625)},  // capped, whole steps dropped
  };
  for (const auto& c : cases) {
    steps = 0;
    clock.advance_ms(c.advance_ms);
    app.update();
    EXPECT_EQ(steps, c.expected_steps) << "after advancing " << c.advance_ms << " ms";
    EXPECT_EQ(time().fixed_overstep, c.overstep) << "after advancing " << c.advance_ms << " ms";
  }
  EXPECT_EQ(time().dropped_fixed_steps, 64u - 8u);
  EXPECT_EQ(time().delta, milliseconds(1000));
  EXPECT_EQ(time().elapsed, milliseconds(1063));
  EXPECT_EQ(time().frame, 5u);
}

TEST_F(AppTest, RunLoopsAtTheFramePeriodUntilAppExit) {
  std::vector<Clock::time_point> sleeps;
  app.set_sleeper([&](Clock::time_point until) {
    sleeps.push_back(until);
    clock.advance_ms(std::chrono::duration_cast<milliseconds>(until - clock.monotonic()).count());
  });
  app.set_frame_period(milliseconds(20));
  app.add_systems(Update, make_system("quit_on_fifth", [](Res<Time> t, EventWriter<AppExit> exit) {
                    if (t->frame == 5) exit.send(AppExit{3});
                  }));
  EXPECT_EQ(app.run(), 3);
  EXPECT_EQ(app.frames(), 5u);
  EXPECT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(time().elapsed, milliseconds(80));
}

TEST_F(AppTest, RunDoesNotSleepAfterAnOverrunFrame) {
  int sleeps = 0;
  app.set_sleeper([&](Clock::time_point until) {
    ++sleeps;
    clock.advance_ms(std::chrono::duration_cast<milliseconds>(until - clock.monotonic()).count());
  });
  app.add_systems(Update, make_system("slow_then_quit", [this](Res<Time> t, EventWriter<AppExit> exit) {
                    if (t->frame == 1) clock.advance_ms(100);  // this frame takes far longer than its slot
                    if (t->frame == 3) exit.send(AppExit{});
                  }));
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(sleeps, 1) << "frame 2 starts at once; frame 3 waits one period";
  EXPECT_EQ(time().fixed_steps_this_frame, 1u);
}

struct CountingPlugin : Plugin {
  explicit CountingPlugin(int* builds) : builds(builds) {}
  void build(App&) override { ++*builds; }
  int* builds;
};
struct SharedPlugin : CountingPlugin {
  using CountingPlugin::CountingPlugin;
  bool is_unique() const override { return false; }
};

TEST_F(AppTest, UniquePluginIsAddedOnce) {
  int unique_builds = 0, shared_builds = 0;
  app.add_plugin(CountingPlugin(&unique_builds));
  app.add_plugin(CountingPlugin(&unique_builds));
  app.add_plugin(SharedPlugin(&shared_builds));
  app.add_plugin(SharedPlugin(&shared_builds));
  EXPECT_EQ(unique_builds, 1);
  EXPECT_EQ(shared_builds, 2);
  EXPECT_TRUE(app.has_plugin("vumo::ecs::(anonymous namespace)::CountingPlugin"));
  EXPECT_THAT(errors, ElementsAre("Plugin `vumo::ecs::(anonymous namespace)::CountingPlugin` was already added; "
                                  "the second one is ignored"));
}

struct LifecyclePlugin : Plugin {
  void build(App& app) override { app.world().get_resource<Log>()->lines.push_back("build"); }
  void finish(App& app) override { app.world().get_resource<Log>()->lines.push_back("finish"); }
  void cleanup(App& app) override { app.world().get_resource<Log>()->lines.push_back("cleanup"); }
};

TEST_F(AppTest, PluginLifecycleRunsOnceBeforeTheFirstFrame) {
  app.add_plugin(LifecyclePlugin{});
  log_in(Startup, "startup");
  app.update();
  app.update();
  EXPECT_THAT(log(), ElementsAre("build", "finish", "cleanup", "startup"));
}

// The example at the top of app.hpp, kept compiling.
struct Score {
  int points = 0;
};
void award(ResMut<Score> score) { score->points += 1; }
base::Result<void> report(World& w) {
  auto score = w.resource<Score>();
  if (!score) return std::move(score).take_error();
  w.get_resource<Log>()->lines.push_back(std::to_string((*score)->points));
  return base::Ok();
}
struct ScorePlugin : Plugin {
  void build(App& app) override {
    app.init_resource<Score>();
    app.add_systems(Update, VUMO_SYSTEM(report).after("award"));
    app.add_systems(Update, VUMO_SYSTEM(award));
  }
};

TEST_F(AppTest, HeaderExampleWorks) {
  app.add_plugin(ScorePlugin{});
  app.update();
  app.update();
  EXPECT_THAT(log(), ElementsAre("1", "2"));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace vumo::ecs
