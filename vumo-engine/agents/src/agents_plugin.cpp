#include "vumo/engine/agents/agents_plugin.hpp"

#include "vumo/engine/agents/agent_hosting.hpp"
#include "vumo/engine/agents/autocompact.hpp"
#include "vumo/engine/agents/delivery.hpp"
#include "vumo/engine/agents/prompt_drains.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/agents/turn_sensing.hpp"
#include "vumo/engine/commands/cmd_dispatch.hpp"

namespace vumo::engine::agents {

void install_agents(ecs::World& w) {
  init_runtime_resources(w);
  // What the agents' reports hand from one system to the next (and to the
  // ES drive and the cloud context push).
  init_delivery_resources(w);
  init_turn_resources(w);
  w.init_resource<CompactRefresh>();
  if (!w.has_resource<commands::AgentCommandHooks>()) {
    w.insert_resource(commands::AgentCommandHooks{route_client_prompt, agent_control_command, route_invoke_replies});
  }
}

void AgentsPlugin::build(ecs::App& app) { install_agents(app.world()); }

}  // namespace vumo::engine::agents
