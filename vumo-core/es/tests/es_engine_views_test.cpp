// Engine views, agent turns, loop controls, belt handles and the hand-over
// of invocations to atoms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "es_engine_test_util.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/core/es/es_views.hpp"

namespace vumo::core::es {
namespace {

using es_test::emitted;
using es_test::envelope;
using es_test::Rig;

TEST(EsEngineViews, UnknownIdsGiveTheirOwnAnswers) {
  Rig rig;
  rig.journal({AgentPull{"ag", "ld", envelope("p"), {}}});
  EXPECT_EQ(agent_injected(rig.engine, "nobody"), std::nullopt);
  EXPECT_EQ(agent_injected(rig.engine, "ag"), false);
  EXPECT_EQ(agent_slot(rig.engine, "nobody"), std::nullopt);
  EXPECT_EQ(agent_slot(rig.engine, "ag"), envelope("p"));
  EXPECT_EQ(agent_output(rig.engine, "ag"), std::nullopt);
  EXPECT_EQ(loader_holding(rig.engine, "nobody"), std::nullopt);
  EXPECT_EQ(lab_slot(rig.engine, "nobody"), std::nullopt);
  EXPECT_EQ(lab_tray(rig.engine, "nobody"), std::nullopt);
  EXPECT_TRUE(chest_has_room(rig.engine, "nobody", 0));
  EXPECT_EQ(chest_inventory_len(rig.engine, "nobody"), std::nullopt);
  EXPECT_TRUE(chest_inventory(rig.engine, "nobody").empty());
  EXPECT_EQ(belt_available_count(rig.engine, "nobody"), 0u);
  EXPECT_TRUE(belt_contents(rig.engine, "nobody").empty());
  EXPECT_FALSE(v2_cut_done(rig.engine));
  EXPECT_EQ(chain_integrity_break_seq(rig.engine), std::nullopt);
  rig.link->broken_at = 7;
  EXPECT_EQ(chain_integrity_break_seq(rig.engine), 7u);
}

struct RoomCase {
  std::string what;
  std::vector<EsRecord> setup;
  uint64_t capacity;
  bool room;
};

class EsEngineBeltRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(EsEngineBeltRoom, CountsAvailableEntriesAgainstTheCapacity) {
  const RoomCase& c = GetParam();
  Rig rig;
  rig.journal(c.setup);
  EXPECT_EQ(belt_has_room(rig.engine, "b", c.capacity), c.room);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEngineBeltRoom,
    ::testing::Values(RoomCase{"not_in_the_fold", {}, 0, true},
                      RoomCase{"capacity_zero_one_available", {emitted("b", 0, "p")}, 0, false},
                      RoomCase{"capacity_two_one_available", {emitted("b", 0, "p")}, 2, true},
                      RoomCase{"all_leased", {emitted("b", 0, "p"), Lease{"b", 0, "L1", 9, false, {}}}, 0, true},
                      RoomCase{
                          "emptied", {emitted("b", 0, "p"), LoaderTake{"ld", "b", 0, envelope("p"), {}}}, 0, true}),
    [](const auto& info) { return info.param.what; });

TEST(EsEngineViews, ChestRoomAndInventory) {
  Rig rig;
  rig.journal({ArtifactSealed{"ch", 1, 2, envelope("a"), "", "", 0, {}},
               ArtifactSealed{"ch", 2, 3, envelope("b"), "", "", 0, {}}});
  EXPECT_EQ(chest_inventory_len(rig.engine, "ch"), 2u);
  EXPECT_FALSE(chest_has_room(rig.engine, "ch", 2));
  EXPECT_FALSE(chest_has_room(rig.engine, "ch", 0));
  EXPECT_TRUE(chest_has_room(rig.engine, "ch", 3));
  const std::vector<Artifact> items = chest_inventory(rig.engine, "ch");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].item_id, "a");
  EXPECT_EQ(items[1].version, 2u);
}

TEST(EsEngineViews, AllBeltContentsAreSortedByteWiseWithoutAcknowledgedEntries) {
  Rig rig;
  rig.journal({emitted("b2", 0, "x", 3), emitted("B1", 0, "y", 4), emitted("a", 0, "z", 5), emitted("a", 1, "w", 6),
               Lease{"a", 0, "L1", 99, false, {}}, emitted("B1", 1, "v", 7), Lease{"B1", 0, "L1", 99, false, {}},
               Ack{"B1", "L1", {}}});
  const auto all = all_belt_contents(rig.engine);
  std::vector<std::string> ids;
  for (const auto& [id, views] : all) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B1", "a", "b2"}));
  EXPECT_EQ(all[0].second, (std::vector<BeltEntryView>{{envelope("v", 7), 1, 7, false}}));
  EXPECT_EQ(all[1].second,
            (std::vector<BeltEntryView>{{envelope("z", 5), 0, 5, true}, {envelope("w", 6), 1, 6, false}}));
  EXPECT_EQ(belt_available_count(rig.engine, "a"), 1u);
}

TEST(EsEngineViews, AgentIdsListOnlyInjectedAgents) {
  Rig rig;
  rig.journal({AgentPull{"waiting", "ld", envelope("p"), {}}, AgentPull{"busy", "ld", envelope("q"), {}},
               AgentInject{"busy", "corr-1", {}}});
  EXPECT_EQ(agent_ids(rig.engine), (std::vector<std::pair<std::string, std::string>>{{"busy", "corr-1"}}));
}

struct PickCase {
  std::string what;
  bool slot;
  bool tray;
  std::vector<LabSourceCandidate> candidates;
  LabSource answer;
};

class EsEnginePickLabSource : public ::testing::TestWithParam<PickCase> {};

TEST_P(EsEnginePickLabSource, AnswersTheSmallestEligibleOrACode) {
  const PickCase& c = GetParam();
  EXPECT_EQ(pick_lab_source(c.slot, c.tray, c.candidates), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEnginePickLabSource,
    ::testing::Values(
        PickCase{"slot_full_whatever_the_candidates", true, false, {{"L1", true, true}}, uint8_t{1}},
        PickCase{"smallest_eligible", false, true, {{"L2", true, true}, {"L1", true, true}}, std::string("L1")},
        PickCase{"one_mark_is_not_enough", false, false, {{"L0", true, false}, {"L9", true, true}}, std::string("L9")},
        PickCase{"none_eligible_tray_full", false, true, {{"L1", false, true}}, uint8_t{2}},
        PickCase{"nothing_at_all", false, false, {}, uint8_t{0}}),
    [](const auto& info) { return info.param.what; });

TEST(EsEngineTurns, NeedABodyRegistryEntry) {
  Rig rig;
  auto refused = open_agent_turn(rig.engine, "ag");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_es_error(refused.error()), "INVALID_ARG: unknown agent `ag`");
  EXPECT_EQ(agent_turn_open(rig.engine, "ag"), std::nullopt);
  auto close_refused = close_agent_turn(rig.engine, "ag", "x");
  ASSERT_FALSE(close_refused.ok());
  EXPECT_EQ(display_es_error(close_refused.error()), "INVALID_ARG: unknown agent `ag`");

  ASSERT_TRUE(register_source(rig.engine, "ag").ok());
  EXPECT_EQ(agent_turn_open(rig.engine, "ag"), false);
  ASSERT_TRUE(open_agent_turn(rig.engine, "ag").ok());
  ASSERT_TRUE(open_agent_turn(rig.engine, "ag").ok());
  EXPECT_EQ(agent_turn_open(rig.engine, "ag"), true);
  const size_t mark = rig.mark();
  ASSERT_TRUE(close_agent_turn(rig.engine, "ag", "answer").ok());
  EXPECT_EQ(agent_turn_open(rig.engine, "ag"), false);
  EXPECT_EQ(rig.mark(), mark) << "without a loader a close only ends the turn";
}

TEST(EsEngineLoopFire, PausedFullAndPlacedFires) {
  Rig rig;
  rig.clock_to(100);
  set_loop_paused(rig.engine, "loop", true);
  EXPECT_EQ(*fire_loop(rig.engine, "loop", "b", 10, 1, "x"), FireOutcome::Paused);
  EXPECT_EQ(rig.mark(), 0u);
  EXPECT_FALSE(loop_fire_pending(rig.engine, "loop"));
  EXPECT_EQ(*fire_loop_forced(rig.engine, "loop", "b", 10, 1, "x"), FireOutcome::Placed);
  EXPECT_EQ(*fire_loop_forced(rig.engine, "loop", "b", 10, 1, "x"), FireOutcome::Full);
  EXPECT_TRUE(loop_fire_pending(rig.engine, "loop"));
  set_loop_paused(rig.engine, "loop", false);
  set_loop_paused(rig.engine, "loop", false);
  EXPECT_EQ(*fire_loop(rig.engine, "loop", "b", 10, 1, "x"), FireOutcome::Full);
  EXPECT_EQ(*fire_loop(rig.engine, "loop", "b", 10, 2, "x"), FireOutcome::Placed);
  EXPECT_FALSE(loop_fire_pending(rig.engine, "loop"));
  const auto records = rig.since(0);
  ASSERT_EQ(records.size(), 2u);
  const TickEmit second = std::get<TickEmit>(records[1]);
  EXPECT_EQ(second.envelope.lineage.workflow_id, "__world__");
  EXPECT_EQ(second.due_ms, 100u);
  EXPECT_EQ(second.trace, (Trace{{TraceActor::External, "loop.emit.manual", "loop", 100}}));
  EXPECT_EQ(static_cast<int>(FireOutcome::Paused), 3);
}

TEST(EsEngineLoopFire, ErrorsOfTheEmissionAreReturned) {
  Rig rig;
  rig.link->fail_append = true;
  auto r = fire_loop(rig.engine, "loop", "b", 10, 1, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_es_error(r.error()), "IO: disk full");
}

TEST(EsEngineAtomSeam, MarksEachInvocationOnce) {
  AtomSeam atom{"atom-1", std::nullopt};
  EXPECT_EQ(mark_invocation_sent(atom, ""), std::nullopt);
  EXPECT_EQ(last_sent_invocation(atom), std::nullopt);
  EXPECT_EQ(mark_invocation_sent(atom, "inv-1"), std::pair(std::string("atom-1"), std::string("inv-1")));
  EXPECT_EQ(mark_invocation_sent(atom, "inv-1"), std::nullopt);
  EXPECT_EQ(mark_invocation_sent(atom, ""), std::nullopt);
  EXPECT_EQ(last_sent_invocation(atom), "inv-1");
  EXPECT_EQ(mark_invocation_sent(atom, "inv-2"), std::pair(std::string("atom-1"), std::string("inv-2")));
}

TEST(EsEngineBeltHandle, AcceptsOnlyTheWorkflowsBelts) {
  Rig rig;
  rig.journal({emitted("__world__", 0, "p"), emitted("__world__", 1, "q"), Lease{"__world__", 1, "L1", 99, false, {}}});
  auto h = belt_handle(rig.engine, "__world__");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(belt_entry_views(*h).size(), 2u);
  EXPECT_EQ(belt_leased_count(*h), 1u);
  auto refused = belt_handle(rig.engine, "belt-b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_es_error(refused.error()), "INVALID_ARG: unknown belt `belt-b`");
  EXPECT_EQ(pending_invocation(agent_handle(rig.engine, "anyone")), std::nullopt);
  BodySeam seam{"src", 1, &rig.engine, 0};
  EXPECT_EQ(poll_atom_invocation(seam, "anyone"), std::nullopt);
  EXPECT_EQ(last_loader_idle_reason(rig.engine), std::nullopt);
}

TEST(EsEngineViews, IdleReasonsAreExplained) {
  const std::vector<std::pair<LoaderIdleReason, std::string>> cases = {
      {IdleHolding{"inv-l-4", "AwaitingBody"},
       "did NOT take a package: it is still HOLDING inv-l-4 (AwaitingBody). A loader carries ONE at a time, so nothing "
       "moves until this invocation completes — if the phase is AwaitingBody, the workflow is waiting on the AGENT"},
      {IdleOutputFull{"b"},
       "did NOT take a package: its OUTPUT belt b is FULL. Pull-based by design — it never takes what it cannot place"},
      {IdleBodyNotReady{}, "did NOT take a package: its body is NOT READY (the agent is not answering probes)"},
      {IdleInputEmpty{}, "did NOT take a package: its input belt is EMPTY (nothing to take)"},
  };
  for (const auto& [reason, text] : cases) EXPECT_EQ(explain_loader_idle(reason), text);
}

}  // namespace
}  // namespace vumo::core::es
