// The agents room as the engine wires it: every part's resources before the
// first frame, and the command hooks, without replacing what is there.
#include "vumo/engine/agents/agents_plugin.hpp"

#include <gtest/gtest.h>

#include "vumo/engine/agents/autocompact.hpp"
#include "vumo/engine/agents/delivery.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/agents/turn_sensing.hpp"
#include "vumo/engine/commands/cmd_dispatch.hpp"

namespace vumo::engine::agents {
namespace {

// Whether every part's resource is in the world.
::testing::AssertionResult holds_every_part(const ecs::World& w) {
  const struct {
    const char* name;
    bool present;
  } parts[] = {
      {"CorrLineage", w.has_resource<CorrLineage>()},
      {"HostRegistry", w.has_resource<HostRegistry>()},
      {"AgentOwners", w.has_resource<AgentOwners>()},
      {"HostGrace", w.has_resource<HostGrace>()},
      {"HeldPrompts", w.has_resource<HeldPrompts>()},
      {"HeldLoad", w.has_resource<runtime::wires::HeldLoad>()},
      {"AgentProgress", w.has_resource<AgentProgress>()},
      {"DetectedDeliveries", w.has_resource<DetectedDeliveries>()},
      {"ObservedUserTexts", w.has_resource<ObservedUserTexts>()},
      {"DeliveredCorrelations", w.has_resource<DeliveredCorrelations>()},
      {"WorkerTurnTrackers", w.has_resource<WorkerTurnTrackers>()},
      {"AgentTurnEdges", w.has_resource<AgentTurnEdges>()},
      {"DrainedStreams", w.has_resource<DrainedStreams>()},
      {"LastAssistantTexts", w.has_resource<LastAssistantTexts>()},
      {"CompactRefresh", w.has_resource<CompactRefresh>()},
      {"AgentCommandHooks", w.has_resource<commands::AgentCommandHooks>()},
  };
  for (const auto& p : parts) {
    if (!p.present) return ::testing::AssertionFailure() << p.name << " is missing";
  }
  return ::testing::AssertionSuccess();
}

TEST(AgentsPlugin, EveryPartIsInPlaceBeforeTheFirstFrame) {
  ecs::App app;
  app.add_plugin(AgentsPlugin{});
  EXPECT_TRUE(holds_every_part(app.world()));
  const auto& hooks = *app.world().get_resource<commands::AgentCommandHooks>();
  EXPECT_TRUE(hooks.prompt && hooks.control && hooks.invoke_replies);
}

TEST(AgentsPlugin, WhatIsThereStays) {
  ecs::World w;
  bool stand_in_called = false;
  commands::AgentCommandHooks stand_in;
  stand_in.invoke_replies = [&stand_in_called](ecs::World&, std::vector<std::string>&) { stand_in_called = true; };
  w.insert_resource(std::move(stand_in));
  w.insert_resource(HeldPrompts{{HeldPrompt{"p1", "a2", "a1", "hi", "c1"}}});
  install_agents(w);
  install_agents(w);
  EXPECT_TRUE(holds_every_part(w));
  ASSERT_EQ(w.get_resource<HeldPrompts>()->prompts.size(), 1u);
  EXPECT_EQ(w.get_resource<HeldPrompts>()->prompts[0].prompt_id, "p1");
  const auto& hooks = *w.get_resource<commands::AgentCommandHooks>();
  EXPECT_FALSE(hooks.prompt) << "a world's own hooks are not replaced";
  std::vector<std::string> lines;
  hooks.invoke_replies(w, lines);
  EXPECT_TRUE(stand_in_called);
}

}  // namespace
}  // namespace vumo::engine::agents
