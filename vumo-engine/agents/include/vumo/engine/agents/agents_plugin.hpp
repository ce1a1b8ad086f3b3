#pragma once
// The agents room wired from its top: every part's world resources are
// inserted once, before the first frame, so that each system finds them in
// place; and the command hooks through which the command inbox hands client
// prompts, agent control and invoke replies to the agents.
//
//   app.add_plugin(agents::AgentsPlugin{});  // in the engine
//   agents::install_agents(world);           // a world without an App (tests)
//
// What is already there stays: a test's own hooks or a filled resource are
// kept.

#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"

namespace vumo::engine::agents {

// The runtime resources (runtime_resources.hpp), those of delivery proof
// (delivery.hpp) and turn sensing (turn_sensing.hpp), the autocompact
// refresh (autocompact.hpp) and commands::AgentCommandHooks.
void install_agents(ecs::World& w);

class AgentsPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
};

}  // namespace vumo::engine::agents
