#pragma once
// The organisation switcher's chosen swarm, turned into the swarm menu's
// action: a local swarm is connected by its registry entry; a hosted one is
// kept in the registry as a remote entry at its box URL and connected, or,
// when the registry already has a remote entry of that name at that URL,
// that entry (with its key and session) is connected. The switcher chooses
// only hosted swarms whose URL may carry a credential.
//
// A hosted swarm whose name the registry already gives to a local swarm or
// to a remote one elsewhere is refused ("'{}' is already the name of another
// swarm in swarms.toml"): connecting it would overwrite that entry.

#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"

namespace vumo::gui::connection {

base::Result<SwarmMenuAction> swarm_menu_action_for(const account::OrgSwarmChoice& choice,
                                                    const files::SwarmRegistry& registry);

// Update, before the connect requests are taken: applies the pending choice
// of PendingOrgSwarmChoice (emptying it) to the world's swarm menu and
// ConnectRequest; a refusal becomes the swarm menu's error line.
void apply_org_swarm_choice(ecs::World& world);

}  // namespace vumo::gui::connection
