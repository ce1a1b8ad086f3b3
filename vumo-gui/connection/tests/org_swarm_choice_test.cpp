// A swarm chosen in the organisation switcher, through the switcher's
// intent and the connection's system, into the connect request: a hosted
// swarm at a URL that may carry the token, a local one by its registry
// entry, and none for a hosted swarm on plain http away from this machine.
#include "vumo/gui/connection/org_swarm_choice.hpp"

#include <gtest/gtest.h>

#include "clean_env.hpp"
#include "vumo/gui/connection/swarm_store.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::connection {
namespace {

// The switcher's choice applied as the frame applies it; the request left.
std::optional<common::ConnectTarget> choose(ecs::World& world, account::OrgSwarmChoice choice) {
  account::OrgSwitcher sw;
  sw.open = true;
  account::Auth auth;
  account::OrgSwitcherRequests report;
  report.invite_role = sw.invite_role;
  report.connect = std::move(choice);
  world.init_resource<account::PendingOrgSwarmChoice>().choice =
      account::apply_org_switcher_requests(sw, auth, std::move(report));
  EXPECT_FALSE(sw.open);
  apply_org_swarm_choice(world);
  EXPECT_FALSE(world.get_resource<account::PendingOrgSwarmChoice>()->choice);
  return world.init_resource<common::ConnectRequest>().take();
}

TEST(GuiOrgSwitcherConnect, AChosenSwarmBecomesOneConnectRequest) {
  CleanEnv clean;
  ecs::World world;
  world.insert_resource(common::SwarmConnection{"local", std::nullopt, std::nullopt});
  // The world's file, not the one the environment names.
  auto file = std::make_shared<files::SwarmRegistryFile>(clean.dir.path() / "given.toml");
  world.insert_resource(files::SwarmRegistryHandle{file});

  auto hosted = choose(world, account::ChooseHostedSwarm{"box", "https://box.example/"});
  ASSERT_TRUE(hosted);
  EXPECT_EQ(*hosted, (common::ConnectTarget{common::RemoteTarget{"box", "https://box.example", false}}));
  apply_org_swarm_choice(world);  // nothing pending: nothing more
  EXPECT_FALSE(world.init_resource<common::ConnectRequest>().target);
  // The hosted swarm is kept in the registry as a remote entry.
  auto registry = files::load_swarm_registry(*file);
  auto entry = find_swarm(registry.swarm, "box");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, files::SwarmKind::Remote);
  EXPECT_EQ(entry->url, "https://box.example");

  auto loopback = choose(world, account::ChooseHostedSwarm{"near", "http://127.0.0.1:9100"});
  ASSERT_TRUE(loopback);
  EXPECT_EQ(common::target_name(*loopback), "near");

  EXPECT_FALSE(choose(world, account::ChooseHostedSwarm{"plain", "http://box.example"}));
  EXPECT_FALSE(find_swarm(files::load_swarm_registry(*file).swarm, "plain"));

  // Chosen again: the kept entry is connected; a hosted swarm may not take
  // the name of another entry.
  auto again = choose(world, account::ChooseHostedSwarm{"box", "https://box.example"});
  ASSERT_TRUE(again);
  EXPECT_EQ(common::target_name(*again), "box");
  EXPECT_FALSE(choose(world, account::ChooseHostedSwarm{"box", "https://elsewhere.example"}));
  EXPECT_FALSE(choose(world, account::ChooseHostedSwarm{"local", "https://box.example"}));
  EXPECT_EQ(world.get_resource<SwarmMenuState>()->error, "'local' is already the name of another swarm in swarms.toml");
  EXPECT_EQ(find_swarm(files::load_swarm_registry(*file).swarm, "local")->kind, files::SwarmKind::Local);
  EXPECT_EQ(find_swarm(files::load_swarm_registry(*file).swarm, "box")->url, "https://box.example");

  auto local = choose(world, account::ChooseLocalSwarm{"local"});
  ASSERT_TRUE(local);
  auto seeded = find_swarm(files::load_swarm_registry(*file).swarm, "local");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*local, *connect_request_for_entry(*seeded));
  EXPECT_FALSE(choose(world, account::ChooseLocalSwarm{"no such swarm"}));
  EXPECT_FALSE(std::filesystem::exists(clean.dir.path() / "swarms.toml"));
}

}  // namespace
}  // namespace vumo::gui::connection
