#pragma once
// The organisation switcher's chosen swarm, turned into the swarm menu's
// action: a local swarm is connected by its registry entry, a hosted one is
// kept in the registry as a remote entry at its box URL and connected. The
// switcher chooses only hosted swarms whose URL may carry a credential.

#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"

namespace vumo::gui::connection {

SwarmMenuAction swarm_menu_action_for(const account::OrgSwarmChoice& choice);

// Update, before the connect requests are taken: applies the pending choice
// of PendingOrgSwarmChoice (emptying it) to the world's swarm menu and
// ConnectRequest.
void apply_org_swarm_choice(ecs::World& world);

}  // namespace vumo::gui::connection
