#include "vumo/gui/connection/org_swarm_choice.hpp"

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/text.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::connection {

base::Result<SwarmMenuAction> swarm_menu_action_for(const account::OrgSwarmChoice& choice,
                                                    const files::SwarmRegistry& registry) {
  const auto* hosted = std::get_if<account::ChooseHostedSwarm>(&choice);
  if (hosted == nullptr) return SwarmMenuAction{MenuConnect{std::get<account::ChooseLocalSwarm>(choice).name}};
  const std::string url(strip_trailing_slashes(hosted->url));
  for (const auto& entry : registry.swarm) {
    if (entry.name != hosted->name) continue;
    const bool same = entry.kind == files::SwarmKind::Remote && entry.url && strip_trailing_slashes(*entry.url) == url;
    if (same) return SwarmMenuAction{MenuConnect{hosted->name}};
    return base::Err("'{}' is already the name of another swarm in swarms.toml", hosted->name);
  }
  return SwarmMenuAction{MenuAddRemote{hosted->name, url, "", "", ""}};
}

void apply_org_swarm_choice(ecs::World& world) {
  auto* pending = world.get_resource<account::PendingOrgSwarmChoice>();
  if (pending == nullptr || !pending->choice) return;
  const auto choice = std::move(*pending->choice);
  pending->choice.reset();
  auto& menu = world.init_resource<SwarmMenuState>();
  files::SwarmRegistryFile& file = *files::swarm_registry_of(world);
  auto action = swarm_menu_action_for(choice, swarm_menu_registry(file, menu));
  if (!action) {
    base::write_stderr_line(fmt::format("[swarm] {}", action.error()));
    menu.error = action.error();
    return;
  }
  auto& request = world.init_resource<common::ConnectRequest>();
  const auto* connection = world.get_resource<common::SwarmConnection>();
  apply_swarm_menu_action(file, *action, menu, request.target, connection ? connection->name : "");
}

}  // namespace vumo::gui::connection
