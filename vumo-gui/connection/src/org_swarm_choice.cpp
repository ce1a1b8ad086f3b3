#include "vumo/gui/connection/org_swarm_choice.hpp"

#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::connection {

SwarmMenuAction swarm_menu_action_for(const account::OrgSwarmChoice& choice) {
  if (const auto* hosted = std::get_if<account::ChooseHostedSwarm>(&choice)) {
    return MenuAddRemote{hosted->name, hosted->url, "", "", ""};
  }
  return MenuConnect{std::get<account::ChooseLocalSwarm>(choice).name};
}

void apply_org_swarm_choice(ecs::World& world) {
  auto* pending = world.get_resource<account::PendingOrgSwarmChoice>();
  if (pending == nullptr || !pending->choice) return;
  const auto choice = std::move(*pending->choice);
  pending->choice.reset();
  auto& menu = world.init_resource<SwarmMenuState>();
  auto& request = world.init_resource<common::ConnectRequest>();
  const auto* connection = world.get_resource<common::SwarmConnection>();
  apply_swarm_menu_action(swarm_menu_action_for(choice), menu, request.target, connection ? connection->name : "");
}

}  // namespace vumo::gui::connection
