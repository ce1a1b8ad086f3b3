#include "vumo/ecs/world.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vumo::ecs {
namespace {

struct Pos {
  int x = 0;
};
struct Vel {
  int dx = 0;
};
struct Frozen {};
struct NeverUsed {};
struct Name {
  std::string text;
};

TEST(World, StaleHandleIsDeadAfterSlotReuse) {
  World w;
  Entity a = w.spawn(Pos{1});
  ASSERT_TRUE(w.despawn(a));
  Entity b = w.spawn(Pos{2});
  EXPECT_EQ(a.index, b.index) << "the freed slot is reused";
  EXPECT_NE(a, b);
  EXPECT_FALSE(w.alive(a));
  EXPECT_EQ(w.get<Pos>(a), nullptr);
  EXPECT_FALSE(w.insert(a, Vel{}));
  EXPECT_FALSE(w.remove<Pos>(a));
  EXPECT_FALSE(w.despawn(a));
  EXPECT_EQ(w.get<Pos>(b)->x, 2) << "the stale handle must not touch the new entity";
  EXPECT_FALSE(w.has<Vel>(b));
  EXPECT_EQ(w.entity_count(), 1u);
}

TEST(World, MoveOnlyComponentsAndSwapRemoveKeepOthersIntact) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 5; ++i) es.push_back(w.spawn(std::make_unique<int>(i)));
  w.remove<std::unique_ptr<int>>(es[1]);
  w.despawn(es[3]);
  for (int i : {0, 2, 4}) {
    ASSERT_NE(w.get<std::unique_ptr<int>>(es[i]), nullptr);
    EXPECT_EQ(**w.get<std::unique_ptr<int>>(es[i]), i);
  }
  EXPECT_EQ(w.view<const std::unique_ptr<int>>().count(), 3u);
}

TEST(World, ViewFiltersWithAndWithout) {
  World w;
  Entity moving = w.spawn(Pos{}, Vel{1});
  w.spawn(Pos{}, Vel{1}, Frozen{});
  w.spawn(Pos{});
  Entity named = w.spawn(Pos{}, Vel{2}, Name{"n"});

  std::vector<Entity> seen;
  for (auto [e, pos, vel] : w.view<Pos, const Vel>().without<Frozen>()) {
    pos->x += vel.dx;
    seen.push_back(e);
  }
  EXPECT_EQ(seen, (std::vector<Entity>{moving, named}));
  EXPECT_EQ(w.get<Pos>(named)->x, 2);
  EXPECT_EQ(w.view<const Pos>().with<Name>().single().has_value(), true);
  EXPECT_FALSE(w.view<const Pos>().single().has_value()) << "several matches are not a single one";
  EXPECT_EQ(w.view<const Pos>().with<NeverUsed>().count(), 0u);
  EXPECT_EQ(w.view<const Pos>().without<NeverUsed>().count(), 4u);
}

TEST(World, AddedAndChangedAreRelativeToLastRun) {
  World w;
  Entity a = w.spawn(Pos{});
  // What the scheduler does between two systems: the next writes get a later tick.
  auto next_system = [&w] {
    w.set_last_run(w.change_tick());
    w.increment_change_tick();
  };
  next_system();
  Entity b = w.spawn(Pos{});
  EXPECT_EQ(w.view<const Pos>().added<Pos>().single().has_value(), true);
  EXPECT_EQ(std::get<0>(*w.view<const Pos>().added<Pos>().single()), b);

  w.get<Pos>(a);  // a read does not mark changed
  EXPECT_EQ(w.view<const Pos>().changed<Pos>().count(), 1u);
  w.get_mut<Pos>(a)->x = 5;
  EXPECT_EQ(w.view<const Pos>().changed<Pos>().count(), 2u);
  EXPECT_EQ(w.view<const Pos>().added<Pos>().count(), 1u) << "a write is not an addition";

  // Mutable iteration alone marks nothing; a write through Mut does.
  next_system();
  for (auto [e, pos] : w.view<Pos>()) (void)pos.read();
  EXPECT_EQ(w.view<const Pos>().changed<Pos>().count(), 0u);
  for (auto [e, pos] : w.view<Pos>()) {
    if (e == b) pos->x = 1;
  }
  EXPECT_EQ(w.view<const Pos>().changed<Pos>().count(), 1u);
}

TEST(World, ChangedAnyPassesWhenOneOfSeveralComponentsChanged) {
  World w;
  Entity only_pos = w.spawn(Pos{});
  Entity both = w.spawn(Pos{}, Vel{});
  Entity only_vel = w.spawn(Vel{});
  Entity name_only = w.spawn(Name{"x"});
  w.set_last_run(w.change_tick());
  w.increment_change_tick();
  EXPECT_EQ((w.view<>().with<Name>().changed_any<Pos, Vel>().count()), 0u);
  w.get_mut<Vel>(both).get();
  w.get_mut<Vel>(only_vel).get();
  w.get_mut<Name>(name_only).get();
  std::vector<Entity> seen;
  for (auto [e, name] : w.view<const Name>().changed_any<Pos, Vel>()) seen.push_back(e);
  EXPECT_TRUE(seen.empty()) << "Name alone is not among the alternatives";
  for (auto [e, pos] : w.view<const Pos>().changed_any<Pos, Vel>()) seen.push_back(e);
  EXPECT_EQ(seen, std::vector<Entity>{both});
  (void)only_pos;
}

// The storage-wide marks that let an idle frame skip its scans must see
// every way a value comes, changes or goes, and nothing else: a mark missed
// would leave a change-driven system stale.
TEST(World, TouchedSinceLastRunSeesEveryInsertWriteAndRemoval) {
  const struct {
    const char* name;
    std::function<void(World&, Entity, Entity)> act;
    bool pos_touched;
    size_t pos_changed;  // what the change-filtered view then finds
  } cases[] = {
      {"nothing", [](World&, Entity, Entity) {}, false, 0},
      {"a read", [](World& w, Entity a, Entity) { (void)w.get<Pos>(a); }, false, 0},
      {"mutable access unwritten",
       [](World& w, Entity, Entity) {
         for (auto [e, p] : w.view<Pos>()) (void)p.read();
       },
       false, 0},
      {"written without marking", [](World& w, Entity a, Entity) { w.get_mut<Pos>(a).bypass_change_detection().x = 3; },
       false, 0},
      {"another component", [](World& w, Entity, Entity b) { w.get_mut<Vel>(b)->dx = 1; }, false, 0},
      {"get_mut write", [](World& w, Entity a, Entity) { w.get_mut<Pos>(a)->x = 1; }, true, 1},
      {"view write",
       [](World& w, Entity, Entity b) {
         for (auto [e, p] : w.view<Pos>())
           if (e == b) p->x = 2;
       },
       true, 1},
      {"insert over", [](World& w, Entity a, Entity) { w.insert(a, Pos{4}); }, true, 1},
      {"new entity", [](World& w, Entity, Entity) { w.spawn(Pos{}); }, true, 1},
      {"removed", [](World& w, Entity a, Entity) { w.remove<Pos>(a); }, true, 0},
      {"despawned", [](World& w, Entity, Entity b) { w.despawn(b); }, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    Entity a = w.spawn(Pos{});
    Entity b = w.spawn(Pos{}, Vel{});
    w.set_last_run(w.change_tick());
    w.increment_change_tick();
    EXPECT_FALSE((w.touched_since_last_run<Pos, Vel>()));
    c.act(w, a, b);
    EXPECT_EQ(w.touched_since_last_run<Pos>(), c.pos_touched);
    EXPECT_EQ(w.view<const Pos>().changed<Pos>().count(), c.pos_changed);
    EXPECT_EQ(w.view<const Pos>().added<Pos>().count(), std::string_view(c.name) == "new entity" ? 1u : 0u);
    EXPECT_FALSE(w.touched_since_last_run<NeverUsed>());
    // The next system sees none of it.
    w.set_last_run(w.change_tick());
    w.increment_change_tick();
    EXPECT_FALSE((w.touched_since_last_run<Pos, Vel>()));
    EXPECT_EQ((w.view<const Pos>().changed_any<Pos, Vel>().count()), 0u);
  }
}

TEST(World, InitResourceKeepsExistingInsertReplaces) {
  World w;
  w.insert_resource(Name{"first"});
  w.init_resource<Name>("ignored");
  EXPECT_EQ(w.get_resource<Name>()->text, "first");
  w.insert_resource(Name{"second"});
  EXPECT_EQ(w.get_resource<Name>()->text, "second");
  EXPECT_TRUE(w.remove_resource<Name>());
  EXPECT_EQ(w.get_resource<Name>(), nullptr);
  auto r = w.resource<Name>();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "resource `vumo::ecs::(anonymous namespace)::Name` does not exist");
}

TEST(Events, KeptForTwoFramesWithIndependentReaders) {
  Events<int> events;
  EventCursor<int> early, late;
  events.send(1);
  auto first = early.read(events);
  ASSERT_EQ(first.size(), 1u);
  events.update();  // frame 2: event 1 is still there
  events.send(2);
  auto late_read = late.read(events);
  ASSERT_EQ(late_read.size(), 2u);
  EXPECT_EQ(late_read[0].get(), 1);
  EXPECT_EQ(late_read[1].get(), 2);
  auto early_read = early.read(events);
  ASSERT_EQ(early_read.size(), 1u) << "each reader sees an event once";
  EXPECT_EQ(early_read[0].get(), 2);
  events.update();
  events.update();  // both frames gone
  EventCursor<int> fresh;
  EXPECT_TRUE(fresh.read(events).empty());
  events.send(3);
  EventCursor<int> sleeper;
  events.update();
  events.update();
  EXPECT_TRUE(sleeper.read(events).empty());
  EXPECT_EQ(sleeper.missed(), 3u) << "a reader that slept two frames misses, and knows it";
}

}  // namespace
}  // namespace vumo::ecs
