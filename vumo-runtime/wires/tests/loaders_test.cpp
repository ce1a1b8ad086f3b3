#include <gtest/gtest.h>

#include "wire_runtime_fixture.hpp"

namespace vumo::runtime::wires {
namespace {

using protocol::Direction;
using protocol::GridPos;
using protocol::GridSize;
using testing::count_containing;
using testing::RuntimeApp;

ecs::Entity loader_at(RuntimeApp& rt, GridPos pos, Direction d) {
  auto e = rt.w().spawn(protocol::NodeName{"L"}, pos, Buffer{});
  rt.w().insert(e, PromptLoader{"tmpl", std::nullopt, d});
  return e;
}

ecs::Entity agent_at(RuntimeApp& rt, const std::string& name, GridPos pos, std::optional<GridSize> size) {
  auto e = rt.w().spawn(protocol::NodeName{name}, pos, Agent{});
  if (size) rt.w().insert(e, *size);
  return e;
}

TEST(PromptLoaderResolve, FootprintsOfTheFacedCell) {
  struct Case {
    GridPos agent;
    std::optional<GridSize> size;
    bool attaches;
  };
  const Case cases[] = {
      {{5, 6}, GridSize{2, 2}, true}, {{5, 7}, std::nullopt, true},    {{6, 7}, std::nullopt, false},
      {{5, 7}, GridSize{0, 0}, true}, {{4, 7}, GridSize{1, 1}, false}, {{5, 6}, GridSize{0, 0}, false},
      {{4, 6}, std::nullopt, true},   {{3, 6}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    RuntimeApp rt;
    auto l = loader_at(rt, {4, 7}, Direction::Right);
    auto a = agent_at(rt, "ada", c.agent, c.size);
    rt.frame();
    const auto target = rt.w().get<PromptLoader>(l)->target;
    EXPECT_EQ(target.has_value(), c.attaches) << c.agent.x << "," << c.agent.y;
    if (c.attaches) {
      EXPECT_EQ(*target, a);
    }
    EXPECT_EQ(count_containing(rt.lines(), "PROMPT  L attached to ada"), c.attaches ? 1u : 0u);
  }
}

TEST(PromptLoaderResolve, FacedCellPerDirection) {
  struct Case {
    Direction d;
    GridPos agent;
  };
  for (const auto& c : {Case{Direction::Up, {10, 9}}, Case{Direction::Down, {10, 11}}, Case{Direction::Left, {9, 10}},
                        Case{Direction::Right, {11, 10}}}) {
    RuntimeApp rt;
    auto l = loader_at(rt, {10, 10}, c.d);
    agent_at(rt, "ada", c.agent, GridSize{1, 1});
    rt.frame();
    EXPECT_TRUE(rt.w().get<PromptLoader>(l)->target.has_value()) << static_cast<int>(c.d);
  }
}

TEST(PromptLoaderResolve, FirstAgentStaysThenReattachesThenDetaches) {
  RuntimeApp rt;
  auto l = loader_at(rt, {0, 0}, Direction::Right);
  auto first = agent_at(rt, "one", {1, 0}, std::nullopt);
  agent_at(rt, "two", {1, -1}, std::nullopt);
  rt.frame();
  rt.frame();
  EXPECT_EQ(rt.w().get<PromptLoader>(l)->target, first);
  auto lines = rt.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "PROMPT  L attached to one");
  rt.w().despawn(first);
  rt.frame();
  EXPECT_EQ(rt.lines(), std::vector<std::string>{"PROMPT  L re-attached to two"});
  *rt.w().get_mut<GridPos>(l) = GridPos{50, 50};
  rt.frame();
  EXPECT_EQ(rt.lines(), std::vector<std::string>{"PROMPT  L detached"});
  EXPECT_FALSE(rt.w().get<PromptLoader>(l)->target.has_value());
}

TEST(PromptLoaderGate, RefusedOnceOnlyWhileTheInboundChannelExists) {
  RuntimeApp rt(true, false);
  auto l = loader_at(rt, {0, 0}, Direction::Right);
  rt.fill(l, 2);
  rt.frame();
  EXPECT_EQ(count_containing(rt.lines(), "REFUSED"), 0u);
  auto [tx, rx] = base::make_channel<InboundPrompt>();
  rt.w().insert_resource(InboundChannel{std::move(tx)});
  rt.frame();
  rt.frame();
  const auto lines = rt.lines();
  ASSERT_EQ(count_containing(lines, "REFUSED"), 1u);
  EXPECT_EQ(lines[0],
            "PROMPT  L REFUSED delivery: PromptLoader is retired (closed gate, not an error) — chain stalled BY "
            "DESIGN, payloads held not dropped; FIX: rewrite the chain with scripts/migrate-promptloaders");
  EXPECT_EQ(rt.buffer(l).queue.size(), 2u);  // held, never delivered
  EXPECT_TRUE(rx.drain().empty());
}

TEST(WirePulses, KeptUnder350MillisecondsFutureOnesStay) {
  WirePulses p{{1000 - 351, 1000 - 350, 1000 - 349, 1000, 1200}};
  prune_pulses(p, 1000);
  EXPECT_EQ(p.stamps, (std::vector<int64_t>{1000 - 349, 1000, 1200}));
}

TEST(WirePulses, SystemPrunesOldStampsAndLeavesEmptyListsAlone) {
  RuntimeApp rt;
  auto old = rt.w().spawn(WirePulses{{1, 2}});
  auto empty = rt.w().spawn(WirePulses{});
  rt.frame();
  EXPECT_TRUE(rt.w().get<WirePulses>(old)->stamps.empty());
  EXPECT_TRUE(rt.w().get<WirePulses>(empty)->stamps.empty());
}

}  // namespace
}  // namespace vumo::runtime::wires
