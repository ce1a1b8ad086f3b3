#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/world.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vumo::ecs {
namespace {

struct ClientMarker {
  int peer = 0;
};
struct Journal {
  std::string owner;
};
struct Other {};

TEST(Observers, OnAddRunsOnlyWhenTheComponentIsNew) {
  World w;
  int adds = 0;
  w.on_add<ClientMarker>("count", [&](World& world, Entity e) {
    ++adds;
    EXPECT_NE(world.get<ClientMarker>(e), nullptr) << "the new component is visible to the observer";
  });
  Entity e = w.spawn(ClientMarker{1});
  w.insert(e, ClientMarker{2});  // replacement
  EXPECT_EQ(adds, 1);
  w.remove<ClientMarker>(e);
  w.insert(e, ClientMarker{3});
  EXPECT_EQ(adds, 2);
}

// The disconnect case: several observers watch the removal of the client
// marker and read the departing entity's data before it is gone.
TEST(Observers, DespawnRunsRemovalObserversInRegistrationOrderWithAllComponentsReadable) {
  World w;
  std::vector<std::string> log;
  w.on_remove<Journal>("journal", [&](World& world, Entity e) {
    log.push_back("journal:" + world.get<Journal>(e)->owner + ":" + std::to_string(world.get<ClientMarker>(e)->peer));
  });
  w.on_remove<ClientMarker>("first", [&](World& world, Entity e) {
    log.push_back("first:" + std::to_string(world.get<ClientMarker>(e)->peer) +
                  (world.has<Journal>(e) ? "+journal" : ""));
  });
  w.on_remove<Other>("never", [&](World&, Entity) { log.push_back("other"); });
  w.on_remove<ClientMarker>("second", [&](World& world, Entity e) {
    log.push_back("second:" + std::to_string(world.get<ClientMarker>(e)->peer));
  });
  Entity link = w.spawn(ClientMarker{7}, Journal{"ann"});
  ASSERT_TRUE(w.despawn(link));
  EXPECT_EQ(log, (std::vector<std::string>{"journal:ann:7", "first:7+journal", "second:7"}));
  EXPECT_FALSE(w.alive(link));
  EXPECT_EQ(w.view<const ClientMarker>().count(), 0u);
}

TEST(Observers, RemovalObserverSeesTheValueOnRemoveAndNotAfter) {
  World w;
  int seen = -1;
  w.on_remove<ClientMarker>("read", [&](World& world, Entity e) { seen = world.get<ClientMarker>(e)->peer; });
  Entity e = w.spawn(ClientMarker{42});
  Commands(w).entity(e).remove<ClientMarker>();
  EXPECT_EQ(seen, -1) << "nothing happens before the commands are applied";
  w.flush();
  EXPECT_EQ(seen, 42);
  EXPECT_FALSE(w.has<ClientMarker>(e));
}

TEST(Observers, CommandsQueuedByAnObserverApplyBeforeTheNextCommand) {
  World w;
  std::vector<std::string> log;
  w.on_add<ClientMarker>("equip", [&](World& world, Entity e) {
    log.push_back("observer");
    Commands(world).add([&log, e](World& inner) {
      log.push_back("observer's command");
      inner.insert(e, Journal{"auto"});
    });
  });
  Commands cmd(w);
  Entity e = cmd.spawn(ClientMarker{1});
  cmd.add([&](World&) { log.push_back("next command"); });
  EXPECT_TRUE(w.alive(e)) << "the handle is reserved at once";
  EXPECT_FALSE(w.has<ClientMarker>(e));
  w.flush();
  EXPECT_EQ(log, (std::vector<std::string>{"observer", "observer's command", "next command"}));
  EXPECT_EQ(w.get<Journal>(e)->owner, "auto");
}

TEST(Commands, CoverEntitiesResourcesAndMoveOnlyValues) {
  World w;
  Commands cmd(w);
  Entity e = cmd.spawn(std::make_unique<int>(3), Journal{"x"});
  cmd.entity(e).insert(ClientMarker{5}).remove<Journal>();
  cmd.insert_resource(std::make_unique<std::string>("res"));
  cmd.init_resource<Journal>();
  Entity doomed = cmd.spawn(Other{});
  cmd.despawn(doomed);
  cmd.entity(doomed).insert(Journal{"too late"});  // aimed at a despawned entity: ignored
  w.flush();
  EXPECT_EQ(**w.get<std::unique_ptr<int>>(e), 3);
  EXPECT_EQ(w.get<ClientMarker>(e)->peer, 5);
  EXPECT_FALSE(w.has<Journal>(e));
  EXPECT_EQ(**w.get_resource<std::unique_ptr<std::string>>(), "res");
  EXPECT_NE(w.get_resource<Journal>(), nullptr);
  EXPECT_FALSE(w.alive(doomed));
  cmd.remove_resource<Journal>();
  w.flush();
  EXPECT_EQ(w.get_resource<Journal>(), nullptr);
}

TEST(Observers, BundleIsCompleteBeforeAddObserversRun) {
  World w;
  std::vector<std::string> log;
  w.on_add<ClientMarker>("marker", [&](World& world, Entity e) {
    log.push_back(std::string("marker sees journal: ") + (world.has<Journal>(e) ? "yes" : "no"));
  });
  w.on_add<Journal>("journal", [&](World&, Entity) { log.push_back("journal"); });
  w.spawn(ClientMarker{}, Journal{});
  Entity e = Commands(w).spawn(ClientMarker{}, Journal{});
  w.flush();
  Commands(w).entity(e).insert(Journal{"replaced"}, Other{});  // Journal is not new: no observer
  w.flush();
  EXPECT_EQ(log,
            (std::vector<std::string>{"marker sees journal: yes", "journal", "marker sees journal: yes", "journal"}));
}

TEST(Observers, ObserverThatDespawnsItsOwnEntityDoesNotRecurse) {
  World w;
  int calls = 0;
  w.on_remove<ClientMarker>("self", [&](World& world, Entity e) {
    ++calls;
    EXPECT_FALSE(world.despawn(e));
  });
  Entity e = w.spawn(ClientMarker{});
  EXPECT_TRUE(w.despawn(e));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vumo::ecs
