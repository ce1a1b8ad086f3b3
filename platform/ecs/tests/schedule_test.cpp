#include "vumo/ecs/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vumo::ecs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Pos {
  int x = 0;
};
struct Flag {
  bool on = false;
};
struct Log {
  std::vector<std::string> lines;
};
struct Missing {};

// An App whose error reports are collected, with a Log resource that systems
// append to.
class ScheduleTest : public ::testing::Test {
 protected:
  ScheduleTest() {
    app.set_error_handler([this](const ErrorReport& r) { errors.push_back(r.message); });
    app.init_resource<Log>();
  }
  // A system that appends its name to the log.
  static SystemConfig logger(const std::string& name) {
    return make_system(name, [name](ResMut<Log> log) { log->lines.push_back(name); });
  }
  std::vector<std::string>& log() { return app.world().get_resource<Log>()->lines; }

  App app;
  std::vector<std::string> errors;
};

std::set<int> xs(World& w, bool added) {
  std::set<int> out;
  if (added) {
    for (auto [e, p] : w.view<const Pos>().added<Pos>()) out.insert(p.x);
  } else {
    for (auto [e, p] : w.view<const Pos>().changed<Pos>()) out.insert(p.x);
  }
  return out;
}

// Two systems, one running every frame and one every other frame, each see
// the additions and changes made since their own previous run.
TEST_F(ScheduleTest, ChangeDetectionIsPerSystem) {
  struct Seen {
    std::vector<std::set<int>> added, changed;
  };
  Seen every, sometimes;
  int frame = 0;
  app.add_systems(Update, make_system("every", [&](World& w) {
                    every.added.push_back(xs(w, true));
                    every.changed.push_back(xs(w, false));
                  }));
  app.add_systems(Update, make_system("sometimes", [&](World& w) {
                            sometimes.added.push_back(xs(w, true));
                            sometimes.changed.push_back(xs(w, false));
                          }).run_if([&frame] { return frame % 2 == 1; }));

  World& w = app.world();
  Entity a = w.spawn(Pos{1});
  frame = 1;
  app.update();
  w.get_mut<Pos>(a)->x = 10;
  w.spawn(Pos{2});
  frame = 2;
  app.update();  // only `every` runs
  frame = 3;
  app.update();

  using S = std::set<int>;
  EXPECT_THAT(every.added, ElementsAre(S{1}, S{2}, S{}));
  EXPECT_THAT(every.changed, ElementsAre(S{1}, S{10, 2}, S{}));
  EXPECT_THAT(sometimes.added, ElementsAre(S{1}, S{2}));
  EXPECT_THAT(sometimes.changed, ElementsAre(S{1}, S{10, 2})) << "changes made while it was skipped are kept for it";
}

// A writer in the middle: a reader after it sees the write in the same frame,
// a reader before it in the next; the writer never sees its own write.
TEST_F(ScheduleTest, ChangesAreSeenByLaterSystemsNotByTheWriter) {
  Entity e = app.world().spawn(Pos{0});
  std::vector<std::string> seen;
  auto reader = [&seen](std::string name) {
    return make_system(name, [&seen, name](World& w) {
      if (w.view<const Pos>().changed<Pos>().count() > 0) seen.push_back(name);
    });
  };
  app.add_systems(Update, reader("before").before("writer"));
  app.add_systems(Update, make_system("writer", [&, e](World& w) {
                    if (w.view<const Pos>().changed<Pos>().count() > 0) seen.push_back("writer");
                    w.get_mut<Pos>(e)->x += 1;
                  }));
  app.add_systems(Update, reader("after").after("writer"));
  app.update();  // first run: the spawn itself counts as a change for everyone
  seen.clear();
  app.update();
  EXPECT_THAT(seen, ElementsAre("before", "after"));
}

// A flag set by an earlier system in the frame (directly or through
// Commands) lets a later, gated system run in that same frame.
TEST_F(ScheduleTest, RunConditionsAreEvaluatedJustBeforeTheSystem) {
  app.add_systems(Update, logger("gated_direct").after("set_flag").run_if([](OptRes<Flag> f) { return f && f->on; }));
  app.add_systems(Update, make_system("set_flag", [](World& w) { w.insert_resource(Flag{true}); }));
  app.add_systems(Update, make_system("queue_pos", [](Commands cmd) { cmd.insert_resource(Pos{7}); }));
  app.add_systems(Update, logger("gated_on_command").after("queue_pos").run_if(resource_exists<Pos>()));
  app.add_systems(Update, logger("never").run_if(not_(resource_exists<Flag>())).after("set_flag"));
  app.update();
  EXPECT_THAT(log(), ElementsAre("gated_direct", "gated_on_command"));
}

// The sync point is the end of each system: the queuing system does not see
// its own commands, the next system does.
TEST_F(ScheduleTest, CommandsAreAppliedRightAfterTheQueuingSystem) {
  std::vector<std::string> seen;
  app.add_systems(Update, make_system("spawner", [&](World& w) {
                    Commands cmd(w);
                    Entity e = cmd.spawn(Pos{5});
                    cmd.insert_resource(Flag{true});
                    seen.push_back(std::string("spawner sees component: ") + (w.has<Pos>(e) ? "yes" : "no"));
                  }));
  app.add_systems(Update, make_system("next", [&](World& w, OptRes<Flag> flag) {
                    seen.push_back("next sees " + std::to_string(w.view<const Pos>().count()) + " entity, flag " +
                                   (flag ? "yes" : "no"));
                  }));
  app.update();
  EXPECT_THAT(seen, ElementsAre("spawner sees component: no", "next sees 1 entity, flag yes"));
}

TEST_F(ScheduleTest, GroupConditionIsEvaluatedOncePerRunAndGatesAllMembers) {
  int evaluations = 0;
  bool open = true;
  app.add_systems(Update, group(logger("a"), logger("b"), logger("c").run_if([] { return false; })).run_if([&] {
    ++evaluations;
    return open;
  }));
  app.add_systems(Update, logger("outside"));
  app.update();
  EXPECT_EQ(evaluations, 1);
  EXPECT_THAT(log(), ElementsAre("a", "b", "outside"));
  open = false;
  log().clear();
  app.update();
  EXPECT_EQ(evaluations, 2);
  EXPECT_THAT(log(), ElementsAre("outside"));
}

struct ConsumerPlugin : Plugin {
  void build(App& app) override {
    app.add_systems(Update, make_system("consumer", [](ResMut<Log> log) { log->lines.push_back("consumer"); })
                                .after("producer")
                                .after("net_receive"));
  }
};
struct ProducerPlugin : Plugin {
  void build(App& app) override {
    app.add_systems(Update, make_system("producer", [](ResMut<Log> log) {
                              log->lines.push_back("producer");
                            }).run_if([](OptRes<Flag> f) { return f && f->on; }));
    app.add_systems(
        Update, make_system("receive", [](ResMut<Log> log) { log->lines.push_back("receive"); }).in_set("net_receive"));
  }
};

TEST_F(ScheduleTest, OrderingByNameHoldsAcrossPluginsAndWhenTheEarlierSystemIsSkipped) {
  app.add_plugin(ConsumerPlugin{});
  app.add_plugin(ProducerPlugin{});
  app.update();  // producer skipped
  EXPECT_THAT(log(), ElementsAre("receive", "consumer"));
  log().clear();
  app.insert_resource(Flag{true});
  app.update();
  EXPECT_THAT(log(), ElementsAre("producer", "receive", "consumer"));
  EXPECT_THAT(app.schedule(Update).order(), ElementsAre("producer", "receive", "consumer"));
  EXPECT_TRUE(app.schedule(Update).unresolved_names().empty());
}

TEST_F(ScheduleTest, ChainOrdersMembersAndTiesFollowRegistration) {
  app.add_systems(Update, logger("first_registered"));
  app.add_systems(Update, group(logger("track"), logger("reconcile"), logger("flush")).chain());
  app.add_systems(Update, logger("before_track").before("track"));
  app.add_systems(Update, logger("unconstrained"));
  app.update();
  EXPECT_THAT(log(), ElementsAre("first_registered", "before_track", "track", "reconcile", "flush", "unconstrained"));
}

TEST_F(ScheduleTest, SetConstraintsAndConditionsApplyToMembers) {
  bool sets_open = false;
  app.configure_set(Update, "drains").after("publish").run_if([&] { return sets_open; });
  app.add_systems(Update, logger("drain_a").in_set("drains"));
  app.add_systems(Update, logger("publish"));
  app.add_systems(Update, logger("drain_b").in_set("drains"));
  app.configure_set(Update, "late_drains").in_set("drains");
  app.add_systems(Update, logger("drain_c").in_set("late_drains"));
  app.update();
  EXPECT_THAT(log(), ElementsAre("publish"));
  sets_open = true;
  log().clear();
  app.update();
  EXPECT_THAT(log(), ElementsAre("publish", "drain_a", "drain_b", "drain_c"));
}

TEST_F(ScheduleTest, OrderingCycleIsReportedWithItsSystems) {
  app.add_systems(Update, logger("a").after("c"));
  app.add_systems(Update, logger("b").after("a"));
  app.add_systems(Update, logger("c").after("b"));
  app.add_systems(Update, logger("d").after("c"));  // behind the cycle, not on it
  app.add_systems(PostUpdate, logger("post"));
  auto built = app.validate();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "ordering cycle in schedule `Update`: `a` -> `b` -> `c` -> `a`");
  app.update();
  app.update();
  EXPECT_THAT(errors, ElementsAre(built.error())) << "reported once, not every frame";
  EXPECT_THAT(log(), ElementsAre("post", "post")) << "the other schedules still run";
}

TEST_F(ScheduleTest, FailingSystemIsReportedOnceAndTheFrameGoesOn) {
  bool fail = true;
  app.add_systems(Update, make_system("fails", [&]() -> base::Result<void> {
                    if (fail) return base::Err("boom");
                    return base::Ok();
                  }));
  app.add_systems(Update, make_system("needs_missing",
                                      [](Res<Missing>, ResMut<Log> log) { log->lines.push_back("needs_missing"); }));
  app.add_systems(Update, make_system("asks_world", [](World& w) -> base::Result<void> {
                    auto r = w.resource<Missing>();
                    if (!r) return std::move(r).take_error();
                    return base::Ok();
                  }));
  app.add_systems(Update, logger("after_all").after("fails").after("needs_missing"));
  for (int i = 0; i < 3; ++i) app.update();
  const std::string missing = "resource `vumo::ecs::(anonymous namespace)::Missing` does not exist";
  EXPECT_THAT(errors, ElementsAre("Encountered an error in system `fails`: boom",
                                  "Encountered an error in system `needs_missing`: " + missing,
                                  "Encountered an error in system `asks_world`: " + missing));
  EXPECT_THAT(log(), ElementsAre("after_all", "after_all", "after_all"));

  // Once the parameter can be supplied the system runs; a new failure streak
  // after a success is reported again.
  app.insert_resource(Missing{});
  fail = false;
  app.update();
  fail = true;
  app.update();
  EXPECT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors.back(), "Encountered an error in system `fails`: boom");
  EXPECT_EQ(std::count(log().begin(), log().end(), "needs_missing"), 2);
}

TEST_F(ScheduleTest, ThrowingSystemAndFailingConditionAreErrorsNotCrashes) {
  app.add_systems(Update, make_system("throws", []() { throw std::runtime_error("bad json"); }));
  app.add_systems(Update, logger("gated_on_missing").run_if([](Res<Missing>) { return true; }));
  app.on_add<Pos>("throwing_observer", [](World&, Entity) { throw std::runtime_error("observer"); });
  app.add_systems(Update, make_system("spawns", [](Commands cmd) { cmd.spawn(Pos{}); }));
  app.add_systems(Update, logger("last"));
  app.update();
  app.update();
  EXPECT_THAT(errors, ElementsAre("Encountered an error in system `throws`: uncaught exception: bad json",
                                  "Encountered an error in system `gated_on_missing`: resource "
                                  "`vumo::ecs::(anonymous namespace)::Missing` does not exist",
                                  "Encountered an error in system `spawns`: uncaught exception: observer"));
  EXPECT_THAT(log(), ElementsAre("last", "last"));
}

TEST_F(ScheduleTest, SystemStateLivesAcrossRuns) {
  struct Counter {
    int n = 0;
    void operator()(ResMut<Log> log) { log->lines.push_back("functor " + std::to_string(++n)); }
  };
  app.add_systems(Update, make_system("local", [](Local<int> n, ResMut<Log> log) {
                    log->lines.push_back("local " + std::to_string(++*n));
                  }));
  app.add_systems(Update, make_system("functor", Counter{}));
  app.update();
  app.update();
  EXPECT_THAT(log(), ElementsAre("local 1", "functor 1", "local 2", "functor 2"));
}

TEST_F(ScheduleTest, EventReadersKeepTheirOwnCursors) {
  struct Ping {
    int n;
  };
  std::vector<int> early, late;
  app.add_systems(Update, make_system("early_reader", [&](EventReader<Ping> r) {
                    for (const Ping& p : r.read()) early.push_back(p.n);
                  }));
  app.add_systems(Update, make_system("writer", [](EventWriter<Ping> w, Local<int> n) {
                            w.send(Ping{++*n});
                          }).after("early_reader"));
  app.add_systems(Update, make_system("late_reader", [&](EventReader<Ping> r) {
                            for (const Ping& p : r.read()) late.push_back(p.n);
                          }).after("writer"));
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_THAT(early, ElementsAre(1, 2)) << "a reader before the writer gets each event one frame later";
  EXPECT_THAT(late, ElementsAre(1, 2, 3));
}

}  // namespace
}  // namespace vumo::ecs
