// Package operations: each operation's preconditions in order, the records
// and derived packages they journal, floor drops and adoption, the one-time
// cut, and evidence registration and admission (also through the body seam).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "es_engine_test_util.hpp"
#include "vumo/core/es/body_seam.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/core/es/es_views.hpp"

namespace vumo::core::es {
namespace {

using es_test::emitted;
using es_test::envelope;
using es_test::Rig;
using es_test::tags_of;

using Op = std::function<EsFlag(EsEngine&)>;

// Records that put a package in each holder without preconditions of their own.
EsRecord loader_holds(const std::string& loader, const std::string& item = "pkg") {
  return FloorLift{loader, {9, 9}, envelope(item), {}};
}
EsRecord agent_slot_full(const std::string& agent) { return AgentPull{agent, "other", envelope("in-slot"), {}}; }
EsRecord lab_slot_full(const std::string& lab) { return LabPull{lab, "other", envelope("under-glass"), {}}; }
EsRecord lab_tray_full(const std::string& lab, std::optional<EvalDisposition> d) {
  Envelope e = envelope("judged");
  if (d) e.eval = EvalStamp{*d, std::nullopt};
  return LabVerdict{lab, "j", "s", {}, EvalDisposition::Approve, "", {}, false, {}, {}, "", e, {}};
}
EsRecord agent_output(const std::string& agent, Kind kind) {
  Envelope e = envelope("answer");
  e.kind = kind;
  return AgentConsume{agent, "", e, {}};
}
EsRecord chest_holds(const std::string& chest) {
  return ArtifactSealed{chest, 1, 5, envelope("sealed"), "", "", 0, {}};
}

struct OpCase {
  std::string what;
  std::vector<EsRecord> setup;
  Op op;
  bool done;
  std::string tag;  // the record journaled when done
};

Op inject(const std::string& agent) {
  return [agent](EsEngine& e) -> EsFlag {
    auto r = agent_inject(e, agent, "corr");
    if (!r.ok()) return std::move(r).take_error();
    return r->has_value();
  };
}

std::vector<OpCase> op_cases() {
  using D = EvalDisposition;
  const auto two_on_b = std::vector<EsRecord>{emitted("b", 0, "p0"), emitted("b", 1, "p1")};
  auto all_leased = std::vector<EsRecord>{emitted("b", 0, "p0"), Lease{"b", 0, "L1", 9999, false, {}}};
  auto injected = std::vector<EsRecord>{agent_slot_full("ag"), AgentInject{"ag", "corr", {}}};
  return {
      {"agent_pull_into_an_unknown_agent",
       {loader_holds("ld")},
       [](EsEngine& e) { return agent_pull(e, "ag", "ld"); },
       true,
       "AgentPull"},
      {"agent_pull_into_a_full_slot",
       {loader_holds("ld"), agent_slot_full("ag")},
       [](EsEngine& e) { return agent_pull(e, "ag", "ld"); },
       false,
       ""},
      {"agent_pull_from_an_unknown_loader", {}, [](EsEngine& e) { return agent_pull(e, "ag", "ld"); }, false, ""},
      {"agent_pull_from_an_empty_hand",
       {loader_holds("ld"), LoaderPlace{"ld", "t", "table", envelope("pkg"), {}}},
       [](EsEngine& e) { return agent_pull(e, "ag", "ld"); },
       false,
       ""},
      {"loader_take_with_a_full_hand",
       {loader_holds("ld"), emitted("b", 0, "p0")},
       [](EsEngine& e) { return loader_take(e, "ld", "b"); },
       false,
       ""},
      {"loader_take_from_an_unknown_belt", {}, [](EsEngine& e) { return loader_take(e, "ld", "b"); }, false, ""},
      {"loader_take_past_leased_entries", all_leased, [](EsEngine& e) { return loader_take(e, "ld", "b"); }, false, ""},
      {"loader_take_the_head", two_on_b, [](EsEngine& e) { return loader_take(e, "ld", "b"); }, true, "LoaderTake"},
      {"loader_place_with_an_empty_hand",
       {},
       [](EsEngine& e) { return loader_place(e, "ld", "t", "table"); },
       false,
       ""},
      {"loader_place_on_a_belt",
       {loader_holds("ld")},
       [](EsEngine& e) { return loader_place(e, "ld", "b", "belt"); },
       true,
       "LoaderPlace"},
      {"lab_pull_with_a_full_tray",
       {loader_holds("ld"), lab_tray_full("lab", std::nullopt)},
       [](EsEngine& e) { return lab_pull(e, "lab", "ld"); },
       true,
       "LabPull"},
      {"lab_pull_into_a_full_slot",
       {loader_holds("ld"), lab_slot_full("lab")},
       [](EsEngine& e) { return lab_pull(e, "lab", "ld"); },
       false,
       ""},
      {"verdict_on_an_unknown_lab", {}, [](EsEngine& e) { return record_lab_verdict(e, "lab", {}); }, false, ""},
      {"verdict_with_an_empty_slot",
       {lab_tray_full("lab", std::nullopt)},
       [](EsEngine& e) { return record_lab_verdict(e, "lab", {}); },
       false,
       ""},
      {"verdict_with_a_full_tray",
       {lab_slot_full("lab"), lab_tray_full("lab", D::Approve), lab_slot_full("lab")},
       [](EsEngine& e) { return record_lab_verdict(e, "lab", {}); },
       false,
       ""},
      {"verdict_on_the_subject",
       {lab_slot_full("lab")},
       [](EsEngine& e) { return record_lab_verdict(e, "lab", {}); },
       true,
       "LabVerdict"},
      {"unload_unstamped_as_approved",
       {lab_tray_full("lab", std::nullopt)},
       [](EsEngine& e) { return lab_unload(e, "lab", "ld", D::Approve); },
       true,
       "LabUnload"},
      {"unload_unstamped_as_rejected",
       {lab_tray_full("lab", std::nullopt)},
       [](EsEngine& e) { return lab_unload(e, "lab", "ld", D::Reject); },
       false,
       ""},
      {"unload_rejected_as_rejected",
       {lab_tray_full("lab", D::Reject)},
       [](EsEngine& e) { return lab_unload(e, "lab", "ld", D::Reject); },
       true,
       "LabUnload"},
      {"unload_rejected_as_approved",
       {lab_tray_full("lab", D::Reject)},
       [](EsEngine& e) { return lab_unload(e, "lab", "ld", D::Approve); },
       false,
       ""},
      {"unload_into_a_full_hand",
       {lab_tray_full("lab", D::Approve), loader_holds("ld")},
       [](EsEngine& e) { return lab_unload(e, "lab", "ld", D::Approve); },
       false,
       ""},
      {"inject_a_fresh_package", {agent_slot_full("ag")}, inject("ag"), true, "AgentInject"},
      {"inject_twice", injected, inject("ag"), false, ""},
      {"inject_an_empty_slot", {agent_output("ag", Kind::Event)}, inject("ag"), false, ""},
      {"consume_another_correlation", injected, [](EsEngine& e) { return agent_consume(e, "ag", "other", "a", false); },
       false, ""},
      {"consume_before_injection",
       {agent_slot_full("ag")},
       [](EsEngine& e) { return agent_consume(e, "ag", "corr", "a", false); },
       false,
       ""},
      {"consume_the_injected_package", injected, [](EsEngine& e) { return agent_consume(e, "ag", "corr", "a", false); },
       true, "AgentConsume"},
      {"consume_with_a_full_output",
       {agent_output("ag", Kind::Event), agent_slot_full("ag"), AgentInject{"ag", "corr", {}}},
       [](EsEngine& e) { return agent_consume(e, "ag", "corr", "a", false); },
       false,
       ""},
      {"unload_errors_leaves_an_event",
       {agent_output("ag", Kind::Event)},
       [](EsEngine& e) { return agent_unload(e, "ag", "ld", true); },
       false,
       ""},
      {"unload_errors_leaves_an_action",
       {agent_output("ag", Kind::Action)},
       [](EsEngine& e) { return agent_unload(e, "ag", "ld", true); },
       false,
       ""},
      {"unload_errors_takes_an_error",
       {agent_output("ag", Kind::Error)},
       [](EsEngine& e) { return agent_unload(e, "ag", "ld", true); },
       true,
       "AgentUnload"},
      {"unload_answers_leaves_an_error",
       {agent_output("ag", Kind::Error)},
       [](EsEngine& e) { return agent_unload(e, "ag", "ld", false); },
       false,
       ""},
      {"unload_answers_takes_an_action",
       {agent_output("ag", Kind::Action)},
       [](EsEngine& e) { return agent_unload(e, "ag", "ld", false); },
       true,
       "AgentUnload"},
      {"chest_unload_an_unknown_chest", {}, [](EsEngine& e) { return chest_unload(e, "ch", "ld"); }, false, ""},
      {"chest_unload_into_a_full_hand",
       {chest_holds("ch"), loader_holds("ld")},
       [](EsEngine& e) { return chest_unload(e, "ch", "ld"); },
       false,
       ""},
      {"chest_unload_the_first",
       {chest_holds("ch")},
       [](EsEngine& e) { return chest_unload(e, "ch", "ld"); },
       true,
       "ChestUnload"},
      {"advance_without_a_capacity", two_on_b, [](EsEngine& e) { return belt_advance(e, "b", "c", std::nullopt); },
       false, ""},
      {"advance_capacity_zero_onto_one_available",
       {emitted("b", 0, "p0"), emitted("c", 0, "q0")},
       [](EsEngine& e) { return belt_advance(e, "b", "c", 0); },
       false,
       ""},
      {"advance_onto_leased_entries_only",
       {emitted("b", 0, "p0"), emitted("c", 0, "q0"), Lease{"c", 0, "L1", 9, false, {}}},
       [](EsEngine& e) { return belt_advance(e, "b", "c", 1); },
       true,
       "BeltAdvance"},
      {"advance_onto_an_unknown_belt", two_on_b, [](EsEngine& e) { return belt_advance(e, "b", "c", 0); }, true,
       "BeltAdvance"},
      {"advance_from_an_unknown_belt", {}, [](EsEngine& e) { return belt_advance(e, "b", "c", 5); }, false, ""},
      {"lift_from_an_empty_cell",
       {},
       [](EsEngine& e) {
         return floor_lift(e, "ld", {1, 2});
       },
       false,
       ""},
      {"lift_into_a_full_hand",
       {BeltDeleted{"gone", {FloorItem{{1, 2}, "gone", envelope("litter")}}, {}}, loader_holds("ld")},
       [](EsEngine& e) {
         return floor_lift(e, "ld", {1, 2});
       },
       false,
       ""},
      {"lift_the_litter",
       {BeltDeleted{"gone", {FloorItem{{1, 2}, "gone", envelope("litter")}}, {}}},
       [](EsEngine& e) {
         return floor_lift(e, "ld", {1, 2});
       },
       true,
       "FloorLift"},
  };
}

class EsEngineOperations : public ::testing::TestWithParam<OpCase> {};

TEST_P(EsEngineOperations, JournalOneRecordExactlyWhenThePreconditionsHold) {
  const OpCase& c = GetParam();
  Rig rig;
  rig.clock_to(77);
  rig.journal(c.setup);
  const Folded before = rig.engine.folded();
  const size_t mark = rig.mark();
  auto done = c.op(rig.engine);
  ASSERT_TRUE(done.ok()) << display_es_error(done.error());
  EXPECT_EQ(*done, c.done);
  const std::vector<EsRecord> records = rig.since(mark);
  if (!c.done) {
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(rig.engine.folded(), before);
    return;
  }
  ASSERT_EQ(tags_of(records), std::vector<std::string>{c.tag});
  const Trace& trace = es_record_trace(records[0]);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].ts_ms, 77u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EsEngineOperations, ::testing::ValuesIn(op_cases()),
                         [](const auto& info) { return info.param.what; });

TEST(EsEngineOperations, LoaderPlaceRefusesARemoteKindBeforeBorrowing) {
  Rig rig;
  rig.journal({loader_holds("ld")});
  auto held = rig.engine.borrow();  // a borrow held elsewhere: the kind test comes first
  auto r = loader_place(rig.engine, "ld", "ag", "agent");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_es_error(r.error()),
            "INVALID_ARG: loader_place: `agent` is not a LOCAL output — a remote output is OFFERED and acked, never "
            "placed");
}

TEST(EsEngineOperations, TheJournaledPackagesCarryTheirTraces) {
  Rig rig;
  rig.clock_to(40);
  rig.journal({loader_holds("ld", "p"), agent_slot_full("ag"), AgentInject{"ag", "c", {}}});
  const size_t mark = rig.mark();
  ASSERT_TRUE(*agent_pull(rig.engine, "ag2", "ld"));
  ASSERT_TRUE(*agent_consume(rig.engine, "ag", "c", "done", true));
  const auto records = rig.since(mark);
  const auto& pull = std::get<AgentPull>(records[0]);
  EXPECT_EQ(pull.envelope.item_id, "p");
  EXPECT_EQ(pull.trace, (Trace{{TraceActor::EngineTimer, "agent.pull", "ag2", 40}}));
  const auto& consume = std::get<AgentConsume>(records[1]);
  EXPECT_EQ(consume.trace, (Trace{{TraceActor::External, "agent.consume", "ag", 40}}));
  const Envelope& subject = envelope("in-slot");
  Envelope answer;
  answer.item_id = "in-slot-answer";
  answer.kind = Kind::Error;
  answer.lineage = Lineage{"wf", subject.lineage.tick_id, 1, "ag"};
  answer.ikey = digest_ikey("wf", subject.lineage.tick_id, 1);
  answer.payload = "done";
  answer.enqueued_at_ms = 40;
  answer.parent_ids = {"in-slot"};
  EXPECT_EQ(consume.output, answer);
  EXPECT_EQ(agent_output(rig.engine, "ag"), answer);
}

struct VerdictCase {
  std::string what;
  LabVerdictInput input;
  nlohmann::json payload;
};

class EsEngineLabVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(EsEngineLabVerdict, BuildsTheEvaluatedPackage) {
  const VerdictCase& c = GetParam();
  Rig rig;
  rig.clock_to(12);
  rig.journal({lab_slot_full("lab")});
  ASSERT_TRUE(*record_lab_verdict(rig.engine, "lab", c.input));
  const LabVerdict v = std::get<LabVerdict>(rig.since(rig.mark() - 1).at(0));
  const Envelope subject = envelope("under-glass");
  EXPECT_EQ(v.subject_item_id, "under-glass");
  EXPECT_EQ(v.subject_ikey, subject.ikey);
  EXPECT_EQ(v.eval.item_id, "under-glass-eval");
  EXPECT_EQ(v.eval.lineage, (Lineage{"wf", subject.lineage.tick_id, 1, "lab"}));
  EXPECT_EQ(v.eval.ikey, digest_ikey("wf", subject.lineage.tick_id, 1));
  EXPECT_EQ(v.eval.parent_ids, std::vector<std::string>{"under-glass"});
  EXPECT_EQ(v.eval.enqueued_at_ms, 12u);
  EXPECT_EQ(v.eval.eval, (EvalStamp{c.input.disposition, c.input.scalar}));
  EXPECT_EQ(v.eval.payload, c.payload);
  EXPECT_EQ(v.trace, (Trace{{TraceActor::External, "lab.verdict", "lab", 12}}));
  EXPECT_EQ(lab_tray(rig.engine, "lab"), v.eval);
  EXPECT_EQ(lab_slot(rig.engine, "lab"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEngineLabVerdict,
    ::testing::Values(VerdictCase{"empty_note",
                                  {"j", EvalDisposition::Approve, "", {}, {}, false, {}, "c"},
                                  {{"artifact", {{"n", 1}}}}},
                      VerdictCase{"note_and_scalar",
                                  {"j", EvalDisposition::Reject, "too long", 0.5f, {}, false, {}, "c"},
                                  {{"artifact", {{"n", 1}}}, {"note", "too long"}}},
                      VerdictCase{"edit_replaces_the_payload",
                                  {"j", EvalDisposition::Approve, "", {}, "edited", true, "r", "c"},
                                  {{"artifact", "edited"}}}),
    [](const auto& info) { return info.param.what; });

TEST(EsEngineOperations, ChestUnloadTurnsTheFirstArtifactBackIntoAPackage) {
  Rig rig;
  rig.clock_to(30);
  Envelope sealed = envelope("sealed");
  sealed.kind = Kind::Action;
  sealed.parent_ids = {"up"};
  rig.journal({ArtifactSealed{"ch", 4, 5, sealed, "", "", 0, {}}, chest_holds("ch")});
  ASSERT_TRUE(*chest_unload(rig.engine, "ch", "ld"));
  Envelope expected = sealed;
  expected.kind = Kind::Event;
  expected.enqueued_at_ms = 30;
  EXPECT_EQ(std::get<ChestUnload>(rig.since(rig.mark() - 1).at(0)).envelope, expected);
  EXPECT_EQ(loader_holding(rig.engine, "ld"), expected);
}

TEST(EsEngineFloor, AdoptionTakesUpToTheLargestNumberAtTheNextOffsets) {
  Rig rig;
  rig.clock_to(9);
  rig.journal({emitted("new", 0, "p0"), emitted("new", 1, "p1"),
               BeltDeleted{"gone",
                           {FloorItem{{1, 1}, "gone", envelope("a")}, FloorItem{{2, 2}, "gone", envelope("x")},
                            FloorItem{{1, 1}, "gone", envelope("b")}},
                           {}}});
  EXPECT_EQ(*floor_adopt(rig.engine, "new", {1, 1}, 0), 0u);
  const size_t mark = rig.mark();
  EXPECT_EQ(*floor_adopt(rig.engine, "new", {1, 1}, 3), 2u);
  const auto records = rig.since(mark);
  ASSERT_EQ(records.size(), 2u);
  const auto& first = std::get<FloorAdopt>(records[0]);
  const auto& second = std::get<FloorAdopt>(records[1]);
  EXPECT_EQ(first.envelope.item_id, "a");
  EXPECT_EQ(first.offset, 2u);
  EXPECT_EQ(second.envelope.item_id, "b");
  EXPECT_EQ(second.offset, 3u);
  EXPECT_EQ(second.arrived_ms, 9u);
  EXPECT_EQ(second.trace, (Trace{{TraceActor::EngineCallback, "floor.adopt", "new", 9}}));
  ASSERT_EQ(floor_items(rig.engine).size(), 1u);
  EXPECT_EQ(floor_items(rig.engine)[0].envelope.item_id, "x");
}

struct DropCase {
  std::string what;
  std::vector<GridCell> cells;
  std::vector<GridCell> landed;
};

class EsEngineBeltDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(EsEngineBeltDrops, DropPackagesOnTheGivenCells) {
  const DropCase& c = GetParam();
  Rig rig;
  rig.journal({emitted("b", 0, "p0"), emitted("b", 1, "p1"), emitted("b", 2, "p2"), emitted("b", 3, "p3"),
               Lease{"b", 1, "L1", 99, false, {}}, Lease{"b", 2, "L2", 99, false, {}}, Ack{"b", "L2", {}}});
  auto dropped = delete_belt(rig.engine, "b", c.cells);
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(*dropped, 3u) << "the acknowledged package is not dropped";
  std::vector<GridCell> landed;
  std::vector<std::string> items;
  for (const FloorItem& f : floor_items(rig.engine)) {
    landed.push_back(f.cell);
    items.push_back(f.envelope.item_id);
    EXPECT_EQ(f.from_belt, "b");
  }
  EXPECT_EQ(landed, c.landed);
  EXPECT_EQ(items, (std::vector<std::string>{"p0", "p1", "p3"}));
  EXPECT_EQ(rig.engine.folded().belts.count("b"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEngineBeltDrops,
    ::testing::Values(DropCase{"one_cell_for_all", {{4, 5}}, {{4, 5}, {4, 5}, {4, 5}}},
                      DropCase{"no_cell", {}, {{0, 0}, {0, 0}, {0, 0}}},
                      DropCase{"a_cell_each", {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{1, 0}, {2, 0}, {3, 0}}},
                      DropCase{"the_last_cell_for_the_rest", {{1, 0}, {2, 0}}, {{1, 0}, {2, 0}, {2, 0}}}),
    [](const auto& info) { return info.param.what; });

TEST(EsEngineBeltDrops, ABeltOfAcknowledgedPackagesDropsNothingAndStays) {
  Rig rig;
  rig.journal({emitted("b", 0, "p0"), Lease{"b", 0, "L1", 99, false, {}}, Ack{"b", "L1", {}}});
  const size_t mark = rig.mark();
  EXPECT_EQ(*delete_belt(rig.engine, "b", {{1, 1}}), 0u);
  EXPECT_EQ(*delete_belt(rig.engine, "unknown", {{1, 1}}), 0u);
  EXPECT_EQ(rig.mark(), mark);
  EXPECT_EQ(rig.engine.folded().belts.count("b"), 1u);
}

TEST(EsEngineV2Cut, IsOneTimeForTheLifeOfTheChain) {
  Rig rig;
  rig.journal({emitted("b", 0, "p0")});
  ASSERT_TRUE(belt_v2_cut(rig.engine, {CutMove{"b", "c", {0, 0}, "p0"}}).ok());
  EXPECT_TRUE(v2_cut_done(rig.engine));
  EXPECT_EQ(belt_contents(rig.engine, "c").size(), 1u);
  const std::string text =
      "IO: belt_v2_cut: a v2 cut already exists on this chain — the projection is one-time by the chain's own word";
  auto again = belt_v2_cut(rig.engine, {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(display_es_error(again.error()), text);
  // A restart replays the first cut and still refuses.
  auto reopened = open_world_fold(rig.link, base::Log::discard());
  ASSERT_TRUE(reopened.ok());
  const size_t mark = rig.mark();
  auto after_restart = belt_v2_cut(*reopened, {});
  ASSERT_FALSE(after_restart.ok());
  EXPECT_EQ(display_es_error(after_restart.error()), text);
  EXPECT_EQ(rig.mark(), mark);
}

// ---- evidence ---------------------------------------------------------------

// A drain workflow with a loader, whose intent "inv-1" is open.
WorkflowTopology loader_workflow() {
  WorkflowTopology t;
  t.workflow_id = "wf";
  t.loop = LoopSpec{"loop", "", CatchupSkip{}, 4611686018427387903ull};
  t.belt = BeltSpec{"a", 3000, 1000, 300000, 8};
  t.right_belt = BeltSpec{"b", 3000, 1000, 300000, 8};
  t.loader = MoverSpec{"loader", std::monostate{}, 100, 1000, 2, 3000, 3};
  t.drain = DrainSpec{"drain"};
  t.drain_pump_ms = 4611686018427387903ull;
  return t;
}

AdmitOutcome admit(EsEngine& e, const SourceHandle& h, uint64_t seq, std::string correlation = "inv-1") {
  auto r = admit_evidence(e, h, EvidenceItem{h.source_id, std::move(correlation), {{"seq", seq}}, seq});
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : AdmitOutcome{};
}

TEST(EsEngineEvidence, RegistrationCountsEpochsAndRefusesOldHandles) {
  Rig rig;
  rig.clock_to(50);
  auto first = register_source(rig.engine, "src");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (SourceHandle{"src", 1}));
  const SourceRegistered record = std::get<SourceRegistered>(rig.since(rig.mark() - 1).at(0));
  EXPECT_EQ(record.trace, (Trace{{TraceActor::External, "evidence.register", "src", 50}}));
  EXPECT_EQ(rig.engine.registries.bodies.at("src"), (BodyState{50, std::nullopt, true}));
  auto second = register_source(rig.engine, "src");
  EXPECT_EQ(*second, (SourceHandle{"src", 2}));
  EXPECT_EQ(admit(rig.engine, *first, 1), AdmitOutcome(RefusedStale{StaleReason::StaleEpoch}));
  EXPECT_EQ(admit(rig.engine, SourceHandle{"never", 1}, 1),
            AdmitOutcome(RefusedStale{StaleReason::UnregisteredSource}));
  // An item that names another source than its handle.
  auto mismatched = admit_evidence(rig.engine, *second, EvidenceItem{"other", "inv-1", {}, 1});
  EXPECT_EQ(*mismatched, AdmitOutcome(RefusedStale{StaleReason::StaleEpoch}));
}

TEST(EsEngineEvidence, AdmitsInOrderAndAnswersDuplicatesWithTheirChainSeq) {
  Rig rig(loader_workflow());
  rig.journal({LoaderIntent{"loader", "inv-1", {}, 1, {}}, LoaderIntent{"loader", "inv-2", {}, 1, {}},
               LoaderOutcome{"loader", "inv-2", "orphaned", {}}});
  rig.clock_to(5);
  const SourceHandle h = *register_source(rig.engine, "src");
  std::vector<uint64_t> seqs;
  for (uint64_t n = 1; n <= 3; ++n) {
    const AdmitOutcome o = admit(rig.engine, h, n);
    ASSERT_TRUE(std::holds_alternative<Admitted>(o)) << n;
    seqs.push_back(std::get<Admitted>(o).seq);
    EXPECT_EQ(seqs.back(), rig.mark()) << "the chain seq of the admitted record";
  }
  const EvidenceAdmitted admitted = std::get<EvidenceAdmitted>(rig.link->records(rig.mark() - 1).at(0));
  EXPECT_EQ(
      admitted,
      (EvidenceAdmitted{"src", 1, 3, "inv-1", {{"seq", 3}}, 5, {{TraceActor::External, "evidence.append", "src", 5}}}));
  const size_t mark = rig.mark();
  EXPECT_EQ(admit(rig.engine, h, 2), AdmitOutcome(DuplicateOfAdmitted{seqs[1]}));
  EXPECT_EQ(admit(rig.engine, h, 5), AdmitOutcome(RefusedStale{StaleReason::OutOfOrder}));
  // Refused for its correlation, the item still spends its number.
  EXPECT_EQ(admit(rig.engine, h, 4, "inv-9"), AdmitOutcome(RefusedStale{StaleReason::UnknownCorrelation}));
  EXPECT_EQ(admit(rig.engine, h, 4), AdmitOutcome(RefusedStale{StaleReason::OutOfOrder}));
  EXPECT_EQ(admit(rig.engine, h, 5, "inv-2"), AdmitOutcome(RefusedStale{StaleReason::ClosedCorrelation}));
  EXPECT_EQ(rig.mark(), mark) << "refusals and duplicates journal nothing";
  EXPECT_TRUE(std::holds_alternative<Admitted>(admit(rig.engine, h, 6)));
}

TEST(EsEngineEvidence, TheWorldTopologyRefusesEveryCorrelationButKeepsCounting) {
  Rig rig;
  rig.clock_to(10);
  const SourceHandle h = *register_source(rig.engine, "src");
  rig.clock_to(25);
  EXPECT_EQ(admit(rig.engine, h, 1), AdmitOutcome(RefusedStale{StaleReason::UnknownCorrelation}));
  EXPECT_EQ(rig.engine.registries.bodies.at("src").last_evidence_ms, 25u);
  EXPECT_EQ(admit(rig.engine, h, 1), AdmitOutcome(RefusedStale{StaleReason::OutOfOrder}));
  EXPECT_EQ(admit(rig.engine, h, 3), AdmitOutcome(RefusedStale{StaleReason::OutOfOrder}));
  EXPECT_EQ(admit(rig.engine, h, 2), AdmitOutcome(RefusedStale{StaleReason::UnknownCorrelation}));
  // A new registration starts the count again.
  const SourceHandle again = *register_source(rig.engine, "src");
  EXPECT_EQ(admit(rig.engine, again, 1), AdmitOutcome(RefusedStale{StaleReason::UnknownCorrelation}));
}

TEST(EsEngineEvidence, AFailedAppendKeepsTheSpentNumber) {
  Rig rig(loader_workflow());
  rig.journal({LoaderIntent{"loader", "inv-1", {}, 1, {}}});
  const SourceHandle h = *register_source(rig.engine, "src");
  rig.link->fail_append = true;
  auto failed = admit_evidence(rig.engine, h, EvidenceItem{"src", "inv-1", {}, 1});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display_es_error(failed.error()), "IO: disk full");
  EXPECT_EQ(rig.engine.registries.evidence_seen.at("src"), 1u);
  rig.link->fail_append = false;
  EXPECT_TRUE(std::holds_alternative<Admitted>(admit(rig.engine, h, 2)));
}

TEST(EsEngineBodySeam, EveryAppendSpendsOneNumber) {
  Rig rig(loader_workflow());
  rig.journal({LoaderIntent{"loader", "inv-1", {}, 1, {}}});
  const SourceHandle h = *register_source(rig.engine, "src");
  BodySeam seam{h.source_id, h.epoch, &rig.engine, 0};
  auto refused = append_evidence(seam, "inv-unknown", {{"progress_ms", 1}, {"seq", 1}});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(*refused, AdmitOutcome(RefusedStale{StaleReason::UnknownCorrelation}));
  auto admitted = append_evidence(seam, "inv-1", {{"progress_ms", 2}, {"seq", 2}});
  ASSERT_TRUE(admitted.ok());
  EXPECT_TRUE(std::holds_alternative<Admitted>(*admitted));
  EXPECT_EQ(std::get<EvidenceAdmitted>(rig.link->records(rig.mark() - 1).at(0)).source_seq, 2u);
  rig.link->fail_append = true;
  auto failed = append_evidence(seam, "inv-1", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "IO: disk full");
  EXPECT_EQ(seam.seq_counter, 3u);
  EXPECT_EQ(seam.source_id, "src");
  rig.link->fail_append = false;
  EXPECT_TRUE(std::holds_alternative<Admitted>(*append_evidence(seam, "inv-1", {})));
  EXPECT_EQ(seam.seq_counter, 4u);
}

}  // namespace
}  // namespace vumo::core::es
