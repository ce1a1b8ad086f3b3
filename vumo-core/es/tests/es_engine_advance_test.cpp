// The engine step and loop emission: what each millisecond journals, when a
// loop may emit, and how leases run out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "es_engine_test_util.hpp"
#include "vumo/core/es/es_advance.hpp"
#include "vumo/core/es/es_views.hpp"

namespace vumo::core::es {
namespace {

using es_test::emitted;
using es_test::envelope;
using es_test::Rig;
using es_test::tags_of;

// A loop feeding one belt, and nothing else.
WorkflowTopology partial(uint64_t interval_ms = 100, Catchup catchup = CatchupSkip{}, uint32_t capacity = 8) {
  WorkflowTopology t;
  t.workflow_id = "wf";
  t.loop = LoopSpec{"loop", "beat", catchup, interval_ms};
  t.belt = BeltSpec{"belt", 30000, 1000, 300000, capacity};
  return t;
}

TEST(EsEngineAdvance, AStepOfZeroChangesNothing) {
  Rig rig;
  rig.clock_to(5);
  rig.journal({emitted("b", 0, "p0", 5), Lease{"b", 0, "L1", 5, false, {}}});
  const Folded before = rig.engine.folded();
  const size_t mark = rig.mark();
  ASSERT_TRUE(es_engine_advance(rig.engine, 0).ok());
  EXPECT_EQ(rig.mark(), mark);
  EXPECT_EQ(rig.engine.folded(), before);
  EXPECT_EQ(es_engine_now_ms(rig.engine), 5u);
}

struct ExpiryCase {
  std::string what;
  std::vector<std::pair<std::string, uint64_t>> leases;  // lease id on offset i, expiring at
  uint64_t step_ms;
  std::vector<std::string> released;  // in journal order
  std::vector<uint64_t> at;           // the ts_ms of each release
};

class EsEngineExpiry : public ::testing::TestWithParam<ExpiryCase> {};

// The clock starts at 1000 (the trace of the packages).
TEST_P(EsEngineExpiry, ReleasesLeasesInTheMillisecondTheyRunOut) {
  const ExpiryCase& c = GetParam();
  Rig rig;
  rig.clock_to(1000);
  std::vector<EsRecord> setup;
  for (size_t i = 0; i < c.leases.size(); ++i) {
    setup.push_back(emitted("b", i, "p" + std::to_string(i), 1000));
    setup.push_back(Lease{"b", i, c.leases[i].first, c.leases[i].second, false, {}});
  }
  rig.journal(setup);
  const size_t mark = rig.mark();
  ASSERT_TRUE(es_engine_advance(rig.engine, c.step_ms).ok());
  std::vector<std::string> released;
  std::vector<uint64_t> at;
  for (const EsRecord& r : rig.since(mark)) {
    const auto& rel = std::get<Release>(r);
    EXPECT_EQ(rel.reason, "lease-expiry");
    ASSERT_EQ(rel.trace.size(), 1u);
    EXPECT_EQ(rel.trace[0], (TraceRecord{TraceActor::EngineTimer, "lease.expire", "b", rel.trace[0].ts_ms}));
    released.push_back(rel.lease_id);
    at.push_back(rel.trace[0].ts_ms);
  }
  EXPECT_EQ(released, c.released);
  EXPECT_EQ(at, c.at);
  EXPECT_EQ(es_engine_now_ms(rig.engine), 1000 + c.step_ms);
  for (const auto& id : c.released) EXPECT_EQ(rig.engine.folded().belts.at("b").leases.count(id), 0u) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEngineExpiry,
    ::testing::Values(
        ExpiryCase{"at_the_first_millisecond", {{"L1", 1001}}, 1, {"L1"}, {1001}},
        ExpiryCase{"already_past", {{"L1", 10}}, 1, {"L1"}, {1001}},
        ExpiryCase{"at_the_last_millisecond", {{"L1", 1016}}, 16, {"L1"}, {1016}},
        ExpiryCase{"after_the_step", {{"L1", 1017}}, 16, {}, {}},
        ExpiryCase{"two_in_one_millisecond", {{"L2", 1005}, {"L1", 1005}, {"L3", 1006}}, 5, {"L1", "L2"}, {1005, 1005}},
        ExpiryCase{"each_in_its_own", {{"L1", 1003}, {"L2", 1002}}, 16, {"L2", "L1"}, {1002, 1003}}),
    [](const auto& info) { return info.param.what; });

TEST(EsEngineAdvance, ASettledLeaseNeverExpiresAgain) {
  Rig rig;
  rig.clock_to(1000);
  rig.journal({emitted("b", 0, "p0", 1000), Lease{"b", 0, "L1", 1001, false, {}}, Ack{"b", "L1", {}},
               emitted("b", 1, "p1", 1000), Lease{"b", 1, "L2", 1001, false, {}}});
  const size_t mark = rig.mark();
  ASSERT_TRUE(es_engine_advance(rig.engine, 3).ok());
  ASSERT_EQ(rig.since(mark).size(), 1u);
  EXPECT_EQ(std::get<Release>(rig.since(mark)[0]).lease_id, "L2");
  ASSERT_TRUE(es_engine_advance(rig.engine, 3).ok());
  EXPECT_EQ(rig.since(mark).size(), 1u) << "a released lease does not expire a second time";
}

// A lease whose package was taken off the belt by another path still runs
// out: the Release settles the lease alone and the clock moves on.
TEST(EsEngineAdvance, ALeaseWhoseEntryIsGoneExpiresWithoutStoppingTheClock) {
  Rig rig;
  rig.clock_to(1000);
  rig.journal({emitted("b", 0, "p0", 1000), Lease{"b", 0, "L1", 1002, false, {}},
               LoaderTake{"loader", "b", 0, envelope("p0"), {}}, emitted("b", 1, "p1", 1000),
               Lease{"b", 1, "L2", 1004, false, {}}});
  ASSERT_TRUE(rig.engine.folded().belts.at("b").leases.count("L1"));
  const size_t mark = rig.mark();
  auto st = es_engine_advance(rig.engine, 10);
  ASSERT_TRUE(st.ok()) << display_es_error(st.error());
  EXPECT_EQ(tags_of(rig.since(mark)), (std::vector<std::string>{"Release", "Release"}));
  EXPECT_TRUE(rig.engine.folded().belts.at("b").leases.empty());
  EXPECT_EQ(rig.engine.folded().belts.at("b").entries.at(0).state, EntryState(EntryAvailable{}));
  EXPECT_EQ(es_engine_now_ms(rig.engine), 1010u);
}

// An append that fails ends the step in the millisecond it happened in; what
// was journaled before stays.
TEST(EsEngineAdvance, AnErrorEndsTheStepAtItsMillisecond) {
  Rig rig(partial(10));
  ASSERT_TRUE(es_engine_advance(rig.engine, 15).ok());
  EXPECT_EQ(tags_of(rig.since(0)), (std::vector<std::string>{"TickEmit"}));
  rig.link->fail_append = true;
  auto st = es_engine_advance(rig.engine, 30);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(display_es_error(st.error()), "IO: disk full");
  EXPECT_EQ(es_engine_now_ms(rig.engine), 20u);
  EXPECT_EQ(rig.engine.folded().loops.at("loop").last_seq, 1u);
}

TEST(EsEngineAdvance, TheTopologyLoopEmitsOnMultiplesOfItsInterval) {
  Rig rig(partial(10));
  ASSERT_TRUE(es_engine_advance(rig.engine, 25).ok());
  const std::vector<EsRecord> records = rig.since(0);
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& t = std::get<TickEmit>(records[i]);
    EXPECT_EQ(t.due_ms, 10 * (i + 1));
    EXPECT_EQ(t.seq, i + 1);
    EXPECT_EQ(t.envelope.payload, "beat");
    EXPECT_EQ(t.trace, (Trace{{TraceActor::EngineTimer, "loop.emit", "loop", t.due_ms}}));
  }
  // With manual fires only, due times pass without a tick.
  set_loop_emission_flag(rig.engine, true);
  ASSERT_TRUE(es_engine_advance(rig.engine, 100).ok());
  EXPECT_EQ(rig.since(0).size(), 2u);
}

struct EmitCase {
  std::string what;
  std::vector<EsRecord> before;  // journaled first
  bool paused = false;
  bool manual_only = false;
  LoopTick tick;
  bool emitted;
};

LoopTick tick_at(uint64_t now, bool manual, uint64_t capacity = 2, uint64_t interval = 100) {
  return LoopTick{now, manual, false, "loop", "belt", interval, capacity, "x"};
}

std::vector<EmitCase> emit_cases() {
  const auto leased =
      std::vector<EsRecord>{emitted("belt", 0, "a"), emitted("belt", 1, "b"), Lease{"belt", 1, "L1", 99999, false, {}}};
  auto acked = leased;
  acked.push_back(Ack{"belt", "L1", {}});
  LoopTick forced = tick_at(7, true);
  forced.ignore_pause = true;
  return {
      {"timed_on_a_multiple", {}, false, false, tick_at(300, false), true},
      {"timed_off_a_multiple", {}, false, false, tick_at(301, false), false},
      {"timed_at_zero_interval_counts_as_one", {}, false, false, tick_at(301, false, 2, 0), true},
      {"timed_with_manual_fires_only", {}, false, true, tick_at(300, false), false},
      {"manual_with_manual_fires_only", {}, false, true, tick_at(301, true), true},
      {"paused_timed", {}, true, false, tick_at(300, false), false},
      {"paused_manual", {}, true, false, tick_at(7, true), false},
      {"paused_but_ignoring_the_pause", {}, true, false, forced, true},
      {"available_and_leased_fill_the_belt", leased, false, false, tick_at(7, true), false},
      {"acked_entries_leave_room", acked, false, false, tick_at(7, true), true},
      {"capacity_zero_never_emits", {}, false, false, tick_at(7, true, 0), false},
  };
}

class EsEngineEmission : public ::testing::TestWithParam<EmitCase> {};

TEST_P(EsEngineEmission, EmitsOnlyWhenUnpausedDueAndWithRoom) {
  const EmitCase& c = GetParam();
  Rig rig(partial());
  rig.journal(c.before);
  set_loop_paused(rig.engine, "loop", c.paused);
  set_loop_emission_flag(rig.engine, c.manual_only);
  const size_t mark = rig.mark();
  auto held = rig.engine.borrow_mut();
  auto out = emit_loop_tick(rig.engine, c.tick);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->emitted, c.emitted);
  EXPECT_EQ(rig.since(mark).size(), c.emitted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EsEngineEmission, ::testing::ValuesIn(emit_cases()),
                         [](const auto& info) { return info.param.what; });

TEST(EsEngineEmission, TicksAreNumberedAndKeyedFromTheTopology) {
  Rig rig(partial());
  auto held = rig.engine.borrow_mut();
  ASSERT_TRUE(emit_loop_tick(rig.engine, tick_at(40, true)).ok());
  ASSERT_TRUE(emit_loop_tick(rig.engine, tick_at(41, true)).ok());
  const std::vector<EsRecord> records = rig.since(0);
  ASSERT_EQ(records.size(), 2u);
  const auto& first = std::get<TickEmit>(records[0]);
  const auto& second = std::get<TickEmit>(records[1]);
  TickEmit expected{"loop", "belt", 1, 40, 0, 0, {}, {{TraceActor::External, "loop.emit.manual", "loop", 40}}};
  expected.envelope.item_id = "loop-tick-1";
  expected.envelope.kind = Kind::Event;
  expected.envelope.lineage = Lineage{"wf", TickId{"loop", 1}, 0, "loop"};
  expected.envelope.ikey = digest_ikey("wf", TickId{"loop", 1}, 0);
  expected.envelope.payload = "x";
  expected.envelope.enqueued_at_ms = 40;
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second.seq, 2u);
  EXPECT_EQ(second.offset, 1u);
  EXPECT_EQ(second.envelope.item_id, "loop-tick-2");
}

struct MissedCase {
  std::string what;
  Catchup catchup;
  std::optional<uint64_t> last_due;  // none: the loop has no state
  uint64_t now;
  uint64_t missed;
};

class EsEngineMissedTicks : public ::testing::TestWithParam<MissedCase> {};

TEST_P(EsEngineMissedTicks, CoalescingLoopsCountTheIntervalsThatPassed) {
  const MissedCase& c = GetParam();
  Rig rig(partial(100, c.catchup));
  if (c.last_due) rig.journal({emitted("other", 0, "old", *c.last_due)});
  {
    // The earlier tick was the same loop's, on another belt.
    auto held = rig.engine.borrow_mut();
    ASSERT_TRUE(emit_loop_tick(rig.engine, LoopTick{c.now, true, false, "loop", "belt", 100, 8, "x"}).ok());
  }
  const auto records = rig.since(rig.mark() - 1);
  EXPECT_EQ(std::get<TickEmit>(records.at(0)).missed_count, c.missed);
}

INSTANTIATE_TEST_SUITE_P(Cases, EsEngineMissedTicks,
                         ::testing::Values(MissedCase{"coalesce_after_three_intervals", CatchupCoalesce{}, 1000, 1350,
                                                      2},
                                           MissedCase{"coalesce_without_state", CatchupCoalesce{}, std::nullopt, 50, 0},
                                           MissedCase{"coalesce_one_interval", CatchupCoalesce{}, 1000, 1100, 0},
                                           MissedCase{"coalesce_from_zero", CatchupCoalesce{}, std::nullopt, 450, 3},
                                           MissedCase{"coalesce_clock_behind", CatchupCoalesce{}, 2000, 1350, 0},
                                           MissedCase{"skip_counts_nothing", CatchupSkip{}, 1000, 1350, 0}),
                         [](const auto& info) { return info.param.what; });

TEST(EsEngineEmission, ABeltNotInTheFoldTakesOffsetZero) {
  Rig rig(partial());
  rig.journal({emitted("elsewhere", 0, "a"), emitted("elsewhere", 1, "b")});
  auto held = rig.engine.borrow_mut();
  ASSERT_TRUE(emit_loop_tick(rig.engine, LoopTick{5, true, false, "loop", "fresh", 1, 1, "x"})->emitted);
  EXPECT_EQ(std::get<TickEmit>(rig.since(rig.mark() - 1).at(0)).offset, 0u);
}

}  // namespace
}  // namespace vumo::core::es
