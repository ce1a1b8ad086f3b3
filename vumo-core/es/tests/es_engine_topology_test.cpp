// The topology rules in their order: each case breaks one rule of a shape
// that otherwise passes, or shows which of two broken rules is reported.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "vumo/core/es/topology.hpp"

namespace vumo::core::es {
namespace {

BeltSpec belt(std::string id) { return BeltSpec{std::move(id), 30000, 1000, 300000, 8}; }

MoverSpec mover(std::string id) { return MoverSpec{std::move(id), std::monostate{}, 100, 1000, 2, 3000, 3}; }

WorkflowTopology partial() {
  WorkflowTopology t;
  t.workflow_id = "wf";
  t.loop = LoopSpec{"loop", "tick", CatchupCoalesce{}, 1000};
  t.belt = belt("a");
  return t;
}

WorkflowTopology drained() {
  WorkflowTopology t = partial();
  t.drain = DrainSpec{"drain"};
  t.drain_pump_ms = 1;
  return t;
}

WorkflowTopology chested() {
  WorkflowTopology t = partial();
  t.loader = mover("loader");
  t.right_belt = belt("b");
  t.mover = mover("mover");
  t.chest = ChestSpec{"chest", 4};
  return t;
}

AgentBody agent(uint64_t heartbeat, uint64_t dead_after) { return AgentBody{"agent-1", heartbeat, dead_after}; }

const std::string kTerminus =
    "a workflow terminates in exactly one of: artifact (drain) or chest (mover) — or is a consumer-less "
    "Loop->Belt partial factory";

struct RuleCase {
  std::string what;
  std::function<WorkflowTopology()> make;
  std::string reason;  // empty: passes
};

template <class F>
std::function<WorkflowTopology()> from(WorkflowTopology (*base)(), F change) {
  return [base, change] {
    WorkflowTopology t = base();
    change(t);
    return t;
  };
}

std::vector<RuleCase> rule_cases() {
  using T = WorkflowTopology;
  return {
      // Shapes that pass.
      {"world topology", world_topology, ""},
      {"partial factory", partial, ""},
      {"drain alone", drained, ""},
      {"drain after loader and belt B",
       from(drained,
            [](T& t) {
              t.loader = mover("l");
              t.right_belt = belt("b");
            }),
       ""},
      {"chest workflow", chested, ""},
      // 1: only the first of many broken rules is reported.
      {"1 empty workflow id before everything",
       from(chested,
            [](T& t) {
              t.workflow_id.clear();
              t.loop = LoopSpec{};
              t.loop.catchup = CatchupAll{3};
              t.belt = BeltSpec{};
              t.drain = DrainSpec{};
              t.chest->capacity = 0;
              t.loader->max_attempts = 0;
            }),
       "empty workflow_id"},
      {"2 loop node id", from(partial, [](T& t) { t.loop.node_id.clear(); }), "empty node id"},
      {"3 belt node id", from(partial, [](T& t) { t.belt.node_id.clear(); }), "empty node id"},
      {"4 drain node id", from(drained, [](T& t) { t.drain->node_id.clear(); }), "empty node id"},
      {"5 drain and chest",
       from(drained,
            [](T& t) {
              t.chest = ChestSpec{"c", 1};
            }),
       kTerminus},
      {"5 drain and mover", from(drained, [](T& t) { t.mover = mover("m"); }), kTerminus},
      {"6 chest without mover", from(chested, [](T& t) { t.mover.reset(); }), kTerminus},
      {"7 chest id", from(chested, [](T& t) { t.chest->node_id.clear(); }), "empty chest/mover id"},
      {"7 mover id", from(chested, [](T& t) { t.mover->node_id.clear(); }), "empty chest/mover id"},
      {"8 chest capacity 0", from(chested, [](T& t) { t.chest->capacity = 0; }), "chest capacity min 1 (CH2)"},
      {"9 script mover", from(chested, [](T& t) { t.mover->body = ScriptBody{"s"}; }),
       "the terminal mover must be bodiless (CH7.2)"},
      {"9 agent mover before missing belt B",
       from(chested,
            [](T& t) {
              t.mover->body = agent(10, 20);
              t.right_belt.reset();
            }),
       "the terminal mover must be bodiless (CH7.2)"},
      {"10 chest without belt B", from(chested, [](T& t) { t.right_belt.reset(); }),
       "a chest topology requires belt B for the mover to pull from"},
      {"11 mover lease below belt B", from(chested, [](T& t) { t.mover->lease_ttl_ms = 999; }),
       "mover lease_ttl_ms outside belt B's configured bounds"},
      {"11 mover lease above belt B", from(chested, [](T& t) { t.mover->lease_ttl_ms = 300001; }),
       "mover lease_ttl_ms outside belt B's configured bounds"},
      {"11 mover lease on both bounds",
       from(chested,
            [](T& t) {
              t.mover->lease_ttl_ms = 1000;
              t.right_belt->max_lease_ttl_ms = 1000;
            }),
       ""},
      {"12 partial plus loader only", from(partial, [](T& t) { t.loader = mover("l"); }), kTerminus},
      {"12 partial plus mover only", from(partial, [](T& t) { t.mover = mover("m"); }), kTerminus},
      {"12 partial plus belt B only", from(partial, [](T& t) { t.right_belt = belt("b"); }), kTerminus},
      {"13 interval 0 before Catchup All",
       from(partial,
            [](T& t) {
              t.loop.interval_ms = 0;
              t.loop.catchup = CatchupAll{5};
            }),
       "loop interval_ms must be > 0"},
      {"14 Catchup All", from(partial, [](T& t) { t.loop.catchup = CatchupAll{5}; }),
       "Catchup::All is not implemented in phase 1 — refusing rather than silently behaving as Skip (max_backfill "
       "would be ignored)"},
      {"15 belt A capacity 0", from(partial, [](T& t) { t.belt.capacity = 0; }), "belt capacity min 1 (B3)"},
      {"16 drain pump 0", from(drained, [](T& t) { t.drain_pump_ms = 0; }), "drain_pump_ms must be > 0"},
      {"16 pump 0 without drain", from(partial, [](T& t) { t.drain_pump_ms = 0; }), ""},
      {"17 drain with loader only", from(drained, [](T& t) { t.loader = mover("l"); }),
       "a Loader requires exactly one right-attach belt"},
      {"17 chest without loader", from(chested, [](T& t) { t.loader.reset(); }),
       "a Loader requires exactly one right-attach belt"},
      {"18 loader id", from(chested, [](T& t) { t.loader->node_id.clear(); }), "empty loader/right-belt id"},
      {"18 belt B id", from(chested, [](T& t) { t.right_belt->node_id.clear(); }), "empty loader/right-belt id"},
      {"19 belt B capacity 0", from(chested, [](T& t) { t.right_belt->capacity = 0; }),
       "right belt capacity min 1 (B3)"},
      {"20 belt B is belt A", from(chested, [](T& t) { t.right_belt->node_id = "a"; }),
       "loader left and right attaches must be distinct belts"},
      {"21 max attempts 0", from(chested, [](T& t) { t.loader->max_attempts = 0; }), "max_attempts min 1 (L5)"},
      {"22 heartbeat 0", from(chested, [](T& t) { t.loader->body = agent(0, 0); }),
       "heartbeat_interval_ms min 1 (L11)"},
      {"23 dead after below heartbeat", from(chested, [](T& t) { t.loader->body = agent(10, 9); }),
       "dead_after_ms must not be shorter than one heartbeat (L11)"},
      {"23 dead after equal to heartbeat", from(chested, [](T& t) { t.loader->body = agent(10, 10); }), ""},
      {"22 23 skipped for a script body", from(chested, [](T& t) { t.loader->body = ScriptBody{""}; }), ""},
      {"24 loader lease on belt A max", from(chested, [](T& t) { t.loader->lease_ttl_ms = 300000; }), ""},
      {"24 loader lease one above belt A max", from(chested, [](T& t) { t.loader->lease_ttl_ms = 300001; }),
       "loader lease_ttl_ms outside the left belt's configured bounds"},
      {"24 loader lease one below belt A min",
       from(drained,
            [](T& t) {
              t.loader = mover("l");
              t.loader->lease_ttl_ms = 999;
              t.right_belt = belt("b");
            }),
       "loader lease_ttl_ms outside the left belt's configured bounds"},
  };
}

class EsEngineTopologyRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(EsEngineTopologyRules, ReportTheFirstBrokenRule) {
  const RuleCase& c = GetParam();
  const WorkflowTopology t = c.make();
  auto st = validate_topology(t);
  if (c.reason.empty()) {
    EXPECT_TRUE(st.ok()) << display_es_error(st.error());
    return;
  }
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, EsError::Code::InvalidArg);
  EXPECT_EQ(display_es_error(st.error()), "INVALID_ARG: invalid topology: " + c.reason);
  EXPECT_EQ(t, c.make()) << "validation leaves the record as it was";
}

INSTANTIATE_TEST_SUITE_P(Cases, EsEngineTopologyRules, ::testing::ValuesIn(rule_cases()), [](const auto& info) {
  std::string name;
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(EsEngineTopology, WorldTopologyIsTheFixedOne) {
  const WorkflowTopology t = world_topology();
  EXPECT_EQ(t.workflow_id, "__world__");
  EXPECT_EQ(t.loop, (LoopSpec{"__world__", "", CatchupSkip{}, 4611686018427387903ULL}));
  EXPECT_EQ(t.belt, (BeltSpec{"__world__", 30000, 1000, 300000, 8}));
  EXPECT_FALSE(t.loader || t.right_belt || t.drain || t.mover || t.chest);
  EXPECT_EQ(t.drain_pump_ms, 1u);
}

}  // namespace
}  // namespace vumo::core::es
