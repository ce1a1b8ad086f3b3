// Folding journal records into the state: the effects, the composites
// validated whole, the settling of leases, and the kept trail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "es_test_util.hpp"
#include "vumo/core/es/fold.hpp"
#include "vumo/core/es/folded.hpp"

namespace vumo::core::es {
namespace {

using es_test::envelope;
using nlohmann::json;

void fold_all(Folded& f, const std::vector<EsRecord>& records) {
  for (const auto& r : records) {
    auto st = fold_record(f, r);
    ASSERT_TRUE(st.ok()) << es_record_tag(r) << ": " << display_es_error(st.error());
  }
}

std::string refusal(Folded& f, const EsRecord& r) {
  auto st = fold_record(f, r);
  if (st.ok()) return "folded";
  EXPECT_EQ(st.error().code, EsError::Code::Io);
  return display_es_error(st.error());
}

// A belt "b" holding packages p0 and p1 at offsets 0 and 1; p0 leased as L0.
Folded leased_belt() {
  Folded f;
  fold_all(f, {ExternalPush{"b", 0, envelope("p0"), {}}, ExternalPush{"b", 1, envelope("p1"), {}},
               Lease{"b", 0, "L0", 100, true, {}}});
  return f;
}

TEST(EsJournalFold, EveryRecordLeavesItsTagAndTrace) {
  Folded f;
  fold_all(f, {TickEmit{"loop", "b", 1, 5, 0, 0, envelope("p"), {es_test::step("loop.emit", "loop", 5)}},
               LeaseRenew{"b", "none", 9, {es_test::step("lease.renew", "b", 6), es_test::step("x", "b", 7)}}});
  EXPECT_EQ(f.kinds, (std::deque<std::string>{"TickEmit", "LeaseRenew"}));
  ASSERT_EQ(f.trace.size(), 3u);
  EXPECT_EQ(f.trace[2].action, "x");
  EXPECT_EQ(f.max_trace_ts_ms, 7u);
  // Refused records still leave theirs.
  EXPECT_NE(refusal(f, Ack{"b", "none", {es_test::step("ack", "b", 8)}}), "folded");
  EXPECT_EQ(f.kinds.back(), "Ack");
  EXPECT_EQ(f.trace.back().action, "ack");
}

TEST(EsJournalFold, BeltsAndLoops) {
  Folded f;
  fold_all(f, {TickEmit{"loop", "b", 1, 5, 0, 0, envelope("p0"), {}},
               TickEmit{"loop", "b", 2, 10, 1, 1, envelope("p1"), {}}});
  ASSERT_EQ(f.loops.size(), 1u);
  EXPECT_EQ(f.loops["loop"], (LoopState{2, 10}));
  EXPECT_EQ(f.belts["b"].entries[1].arrived_ms, 10u);
  EXPECT_EQ(f.belts["b"].next_offset, 2u);

  // An offset below the old next_offset lowers it.
  fold_all(f, {ExternalPush{"b", 0, envelope("again", 77), {}}});
  EXPECT_EQ(f.belts["b"].next_offset, 1u);
  EXPECT_EQ(f.belts["b"].entries.back().arrived_ms, 77u);

  // BeltAdvance: off the source at its offset, onto the destination's next offset.
  fold_all(f, {ExternalPush{"c", 4, envelope("c4"), {}}, BeltAdvance{"b", "c", 1, envelope("p1", 55), {}}});
  EXPECT_EQ(f.belts["b"].entries.size(), 2u);
  EXPECT_EQ(f.belts["c"].entries.back().offset, 5u);
  EXPECT_EQ(f.belts["c"].entries.back().arrived_ms, 55u);
  EXPECT_EQ(f.belts["c"].next_offset, 6u);

  // A renewal of an absent lease changes nothing but creates its belt.
  fold_all(f, {LeaseRenew{"d", "none", 9, {}}});
  EXPECT_TRUE(f.belts["d"].leases.empty());
}

TEST(EsJournalFold, LeaseOfAMissingOffsetIsKeptButItsAckIsRefused) {
  Folded f;
  fold_all(f, {ExternalPush{"b", 0, envelope("p0"), {}}, Lease{"b", 7, "L7", 100, false, {}}});
  EXPECT_EQ(f.belts["b"].leases["L7"].state, LeaseState::Active);
  const BeltState before = f.belts["b"];
  EXPECT_EQ(refusal(f, Ack{"b", "L7", {}}),
            "IO: Ack names offset 7 that the fold does not hold — refusing a HALF-APPLIED composite");
  EXPECT_EQ(f.belts["b"], before);
}

TEST(EsJournalFold, AckOfAnUnknownLeaseCreatesOnlyTheBelt) {
  Folded f;
  EXPECT_EQ(refusal(f, Ack{"new", "L", {}}),
            "IO: Ack names lease `L` that the fold does not hold — refusing a HALF-APPLIED composite");
  EXPECT_EQ(f.belts["new"], BeltState{});
  EXPECT_EQ(f.belts.size(), 1u);
}

struct CompositeCase {
  std::string what;
  EsRecord record;
  std::string error;
};

std::vector<CompositeCase> composite_cases() {
  const IKey k = envelope("p0").ikey;
  const std::string tail = " that the fold does not hold — refusing a HALF-APPLIED composite";
  return {
      {"Release lease", Release{"b", "X", "why", {}}, "IO: Release names lease `X`" + tail},
      {"Ack lease", Ack{"b", "X", {}}, "IO: Ack names lease `X`" + tail},
      {"PutAck lease", PutAck{"b", "s", "X", 0, k, true, 1, {}}, "IO: PutAck names lease `X`" + tail},
      {"PutAck offset", PutAck{"b", "s", "L0", 9, k, true, 1, {}}, "IO: PutAck names offset 9" + tail},
      {"ArtifactSealed lease", ArtifactSealed{"c", 1, 2, envelope("p0"), "b", "X", 0, {}},
       "IO: ArtifactSealed names lease `X` on belt `b`" + tail + " (the seal half would land without its ack half)"},
      {"ArtifactSealed offset", ArtifactSealed{"c", 1, 2, envelope("p0"), "b", "L0", 9, {}},
       "IO: ArtifactSealed names offset 9 on belt `b`" + tail},
      {"LoaderCommit lease", LoaderCommit{"l", "i", "b", "X", 0, "r", 0, envelope("c"), {}},
       "IO: LoaderCommit names lease `X`" + tail},
      {"LoaderCommit offset", LoaderCommit{"l", "i", "b", "L0", 9, "r", 0, envelope("c"), {}},
       "IO: LoaderCommit names offset 9" + tail},
      {"LoaderTombstone lease", LoaderTombstone{"l", "i", "b", "X", 0, "p0", k, "gave up", 3, {}},
       "IO: LoaderTombstone names lease `X`" + tail},
      {"LoaderTombstone offset", LoaderTombstone{"l", "i", "b", "L0", 9, "p0", k, "gave up", 3, {}},
       "IO: LoaderTombstone names offset 9" + tail},
  };
}

class EsJournalFoldComposites : public ::testing::TestWithParam<CompositeCase> {};

// A refused composite changes nothing beyond the trail: no store, chest,
// loader, tombstone or child, and its lease stays open.
TEST_P(EsJournalFoldComposites, AreRefusedWholeWithTheirText) {
  const CompositeCase& c = GetParam();
  Folded f = leased_belt();
  fold_all(f, {LoaderIntent{"l", "i", envelope("p0").ikey, 1, {}}});
  Folded expected = f;
  EXPECT_EQ(refusal(f, c.record), c.error);
  expected.kinds.emplace_back(es_record_tag(c.record));
  EXPECT_EQ(f, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EsJournalFoldComposites, ::testing::ValuesIn(composite_cases()), [](const auto& info) {
  std::string name;
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// Every record that settles a lease removes it from its belt, so a second
// settlement of the same lease is refused with the lease text.
TEST(EsJournalFold, SettledLeasesLeaveTheirBeltAndSettleOnce) {
  const IKey k = envelope("p0").ikey;
  const std::vector<EsRecord> settles = {
      Release{"b", "L0", "timeout", {}},
      Ack{"b", "L0", {}},
      PutAck{"b", "s", "L0", 0, k, true, 1, {}},
      ArtifactSealed{"c", 1, 2, envelope("p0"), "b", "L0", 0, {}},
      LoaderCommit{"l", "i", "b", "L0", 0, "r", 0, envelope("child"), {}},
      LoaderTombstone{"l", "i", "b", "L0", 0, "p0", k, "gave up", 3, {}},
  };
  for (const EsRecord& r : settles) {
    Folded f = leased_belt();
    fold_all(f, {r});
    EXPECT_TRUE(f.belts["b"].leases.empty()) << es_record_tag(r);
    EXPECT_THAT(refusal(f, r), ::testing::HasSubstr("names lease `L0`")) << es_record_tag(r);
  }
}

TEST(EsJournalFold, ReleaseFreesOnlyAnEntryItStillHolds) {
  // Held by the released lease: available again.
  Folded f = leased_belt();
  fold_all(f, {Release{"b", "L0", "timeout", {}}});
  EXPECT_EQ(f.belts["b"].entries[0].state, EntryState(EntryAvailable{}));

  // Leased anew under another lease: stays with that lease.
  f = leased_belt();
  fold_all(f, {Lease{"b", 0, "L1", 200, false, {}}, Release{"b", "L0", "late", {}}});
  EXPECT_EQ(f.belts["b"].entries[0].state, EntryState(EntryLeased{"L1"}));
  EXPECT_EQ(f.belts["b"].leases.count("L1"), 1u);

  // Acknowledged under the newer lease: an acknowledged package never comes back.
  fold_all(f, {Ack{"b", "L1", {}}});
  f.belts["b"].leases["L0"] = LeaseInfo{0, 100, LeaseState::Active};  // the old lease, still open
  fold_all(f, {Release{"b", "L0", "late", {}}});
  EXPECT_EQ(f.belts["b"].entries[0].state, EntryState(EntryAcked{}));
}

TEST(EsJournalFold, DrainsAndChests) {
  Folded f = leased_belt();
  const IKey k = envelope("p0").ikey;
  fold_all(f, {PutAck{"b", "s", "L0", 0, k, false, 3, {}}});
  EXPECT_TRUE(f.artifacts["s"].ledger.empty());
  EXPECT_EQ(f.artifacts["s"].next_version, 0u);
  EXPECT_EQ(f.artifacts["s"].put_results, (std::vector<PutResult>{{PutStatus::Duplicate, 3, k}}));
  EXPECT_EQ(f.belts["b"].entries[0].state, EntryState(EntryAcked{}));

  fold_all(f, {Lease{"b", 1, "L1", 100, true, {}}, PutAck{"b", "s", "L1", 1, k, true, 7, {}}});
  EXPECT_EQ(f.artifacts["s"].ledger[k], 7u);
  EXPECT_EQ(f.artifacts["s"].next_version, 8u);

  // The largest offset and version do not wrap the next ones around to 0.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  fold_all(f, {ExternalPush{"b", kMax, envelope("last"), {}}, Lease{"b", kMax, "LM", 1, true, {}},
               PutAck{"b", "s", "LM", kMax, k, true, kMax, {}}});
  EXPECT_EQ(f.belts["b"].next_offset, kMax);
  EXPECT_EQ(f.artifacts["s"].next_version, kMax);

  // A seal without a belt touches no belt.
  Folded g;
  fold_all(g, {ArtifactSealed{"c", 2, 9, envelope("p"), "", "", 0, {}}});
  EXPECT_TRUE(g.belts.empty());
  EXPECT_EQ(g.chests["c"].inventory.size(), 1u);
  EXPECT_EQ(g.chests["c"].next_version, 3u);
  EXPECT_EQ(g.chests["c"].inventory[0].sealed_at_ms, 9u);

  // Taking from a chest never mentioned creates none.
  fold_all(g, {ArtifactTaken{"ghost", "p", {}}, ArtifactTaken{"c", "p", {}}});
  EXPECT_EQ(g.chests.count("ghost"), 0u);
  EXPECT_TRUE(g.chests["c"].inventory.empty());
  EXPECT_EQ(g.chests["c"].sealed_log.size(), 1u);

  // Placed into a chest: version 1, sealed at 0, the ledger untouched.
  fold_all(g, {LoaderPlace{"l", "c", "chest", envelope("q"), {}}});
  ASSERT_EQ(g.chests["c"].inventory.size(), 1u);
  EXPECT_EQ(g.chests["c"].inventory[0].version, 1u);
  EXPECT_EQ(g.chests["c"].inventory[0].sealed_at_ms, 0u);
  EXPECT_EQ(g.chests["c"].ledger.size(), 1u);
  EXPECT_EQ(g.chests["c"].next_version, 3u);
}

TEST(EsJournalFold, Loaders) {
  Folded f;
  const IKey k = envelope("p").ikey;
  fold_all(
      f, {LoaderIntent{"l", "i1", k, 1, {}}, LoaderIntent{"l", "i2", k, 2, {}}, LoaderOutcome{"l", "never", "ok", {}}});
  EXPECT_EQ(f.loaders["l"].ikey_attempts[k], 2u);
  EXPECT_EQ(f.loaders["l"].intents.size(), 2u);
  fold_all(f, {LoaderOutcome{"l", "i1", "ok", {}}});
  EXPECT_TRUE(f.loaders["l"].intents["i1"].closed);
  EXPECT_FALSE(f.loaders["l"].intents["i2"].closed);

  // A commit closes its intent, acks, and puts the child at its own offset.
  fold_all(f, {ExternalPush{"b", 0, envelope("p"), {}}, Lease{"b", 0, "L", 9, false, {}},
               LoaderCommit{"l", "i2", "b", "L", 0, "b", 10, envelope("child", 33), {}}});
  EXPECT_TRUE(f.loaders["l"].intents["i2"].closed);
  ASSERT_EQ(f.belts["b"].entries.size(), 2u);
  EXPECT_EQ(f.belts["b"].entries[0].state, EntryState(EntryAcked{}));
  EXPECT_EQ(f.belts["b"].entries[1].offset, 10u);
  EXPECT_EQ(f.belts["b"].entries[1].arrived_ms, 33u);

  fold_all(f, {LoaderTake{"l", "b", 10, envelope("child"), {}}, LoaderOffer{"l", "agent", "corr", envelope("x"), {}}});
  EXPECT_EQ(f.belts["b"].entries.size(), 1u);
  EXPECT_EQ(f.loaders["l"].holding->item_id, "child") << "the offer keeps the held package";
  EXPECT_EQ(f.loaders["l"].offered, std::pair(std::string("agent"), std::string("corr")));

  // "Agent" is not "agent": a belt of that name.
  fold_all(f, {LoaderPlace{"l", "A1", "Agent", envelope("y", 4), {}}});
  EXPECT_FALSE(f.loaders["l"].holding);
  EXPECT_FALSE(f.loaders["l"].offered);
  EXPECT_EQ(f.agents.count("A1"), 0u);
  EXPECT_EQ(f.belts["A1"].entries.size(), 1u);
  fold_all(f, {LoaderPlace{"l", "t", "table", envelope("z"), {}}, LoaderPlace{"l", "t", "table", envelope("w"), {}}});
  EXPECT_EQ(f.tables["t"], (std::vector<std::string>{"z", "w"}));

  // The commit settled L: a tombstone for it is refused.
  EXPECT_THAT(refusal(f, LoaderTombstone{"l", "i1", "b", "L", 0, "p", k, "gave up", 3, {}}),
              ::testing::HasSubstr("LoaderTombstone names lease `L`"));
  EXPECT_TRUE(f.tombstones.empty());
  fold_all(f,
           {LoaderIntent{"l", "i3", k, 3, {}}, ExternalPush{"b", 20, envelope("p"), {}},
            Lease{"b", 20, "L2", 9, false, {}}, LoaderTombstone{"l", "i3", "b", "L2", 20, "p", k, "gave up", 3, {}}});
  EXPECT_EQ(f.tombstones, (std::vector<Tombstone>{{"p", k, "gave up", 3}}));
  EXPECT_TRUE(f.loaders["l"].intents["i3"].closed);
  EXPECT_EQ(f.belts["b"].entries.back().state, EntryState(EntryAcked{}));
}

TEST(EsJournalFold, CutAndFloor) {
  Folded f;
  fold_all(f, {ExternalPush{"a", 0, envelope("p0", 9), {}}, ExternalPush{"a", 1, envelope("p1", 9), {}},
               BeltV2Cut{{CutMove{"a", "b", {0, 0}, "p0"}, CutMove{"a", std::nullopt, {2, -3}, "p1"},
                          CutMove{"a", "b", {0, 0}, "missing"}},
                         {}}});
  EXPECT_TRUE(f.v2_cut);
  EXPECT_TRUE(f.belts["a"].entries.empty());
  ASSERT_EQ(f.belts["b"].entries.size(), 1u);
  EXPECT_EQ(f.belts["b"].entries[0].arrived_ms, 0u);
  ASSERT_EQ(f.floor.size(), 1u);
  EXPECT_EQ(f.floor[0], (FloorItem{{2, -3}, "a", envelope("p1", 9)}));

  Folded empty_cut;
  fold_all(empty_cut, {BeltV2Cut{{}, {}}});
  EXPECT_TRUE(empty_cut.v2_cut);

  fold_all(f, {FloorAdopt{"c", {9, 9}, 4, 70, envelope("p1"), {}}});
  EXPECT_TRUE(f.floor.empty());
  EXPECT_EQ(f.belts["c"].entries[0].arrived_ms, 70u);
  EXPECT_EQ(f.belts["c"].next_offset, 5u);

  fold_all(f, {BeltDeleted{"c", {FloorItem{{1, 1}, "c", envelope("p1")}, FloorItem{{1, 2}, "c", envelope("p1")}}, {}},
               BeltDeleted{"never", {}, {}}});
  EXPECT_EQ(f.belts.count("c"), 0u);
  EXPECT_EQ(f.floor.size(), 2u);
  fold_all(f, {FloorLift{"l", {0, 0}, envelope("p1"), {}}});
  ASSERT_EQ(f.floor.size(), 1u) << "only the first item of that package is lifted";
  EXPECT_EQ(f.floor[0].cell, (GridCell{1, 2}));
  EXPECT_EQ(f.loaders["l"].holding->item_id, "p1");
}

TEST(EsJournalFold, LabsAndAgents) {
  Folded f;
  fold_all(f, {LoaderOffer{"l", "a", "c", envelope("p"), {}}, LabPull{"lab", "l", envelope("p"), {}}});
  EXPECT_FALSE(f.loaders["l"].offered);
  EXPECT_EQ(f.labs["lab"].slot->item_id, "p");
  LabVerdict v;
  v.lab_id = "lab";
  v.eval = envelope("eval");
  fold_all(f, {v});
  EXPECT_FALSE(f.labs["lab"].slot);
  EXPECT_EQ(f.labs["lab"].tray->item_id, "eval");
  fold_all(f, {LabUnload{"lab", "l2", envelope("eval"), {}}});
  EXPECT_FALSE(f.labs["lab"].tray);
  EXPECT_EQ(f.loaders["l2"].holding->item_id, "eval");

  fold_all(f, {AgentPull{"a", "l2", envelope("eval"), {}}, AgentInject{"a", "corr", {}}});
  EXPECT_TRUE(f.agents["a"].injected);
  EXPECT_EQ(f.agents["a"].correlation, "corr");
  EXPECT_FALSE(f.loaders["l2"].holding);
  fold_all(f, {AgentConsume{"a", "corr", envelope("answer"), {}}, AgentConsume{"a", "corr", std::nullopt, {}}});
  EXPECT_FALSE(f.agents["a"].slot);
  EXPECT_FALSE(f.agents["a"].injected);
  EXPECT_FALSE(f.agents["a"].correlation);
  EXPECT_EQ(f.agents["a"].output->item_id, "answer") << "a consume without output keeps the earlier one";
  fold_all(f, {AgentUnload{"a", "l3", envelope("answer"), {}}});
  EXPECT_FALSE(f.agents["a"].output);
  EXPECT_EQ(f.loaders["l3"].holding->item_id, "answer");
}

TEST(EsJournalFold, Evidence) {
  Folded f;
  f.stamp = 11;
  fold_all(f, {SourceRegistered{"s", 2, {}}, EvidenceAdmitted{"s", 2, 5, "inv", json{{"stop", nullptr}}, 40, {}}});
  f.stamp = 12;
  fold_all(f, {EvidenceAdmitted{"s", 2, 5, "inv", json{{"stop", "later"}}, 41, {}},
               EvidenceAdmitted{"s", 1, 9, "inv", json::array(), 42, {}}});
  EXPECT_EQ(f.sources["s"].last_seq, 5u) << "another epoch does not move last_seq";
  EXPECT_EQ(f.sources["s"].admitted, (std::vector<std::pair<uint64_t, uint64_t>>{{5, 11}, {9, 12}}));
  EXPECT_EQ(f.invocations["inv"].last_evidence_ms, 42u);
  ASSERT_TRUE(f.invocations["inv"].stop);
  EXPECT_TRUE(f.invocations["inv"].stop->is_null()) << "the first stop, null, is kept";

  fold_all(f, {SourceRegistered{"s", 3, {}}});
  EXPECT_EQ(f.sources["s"], (SourceFold{3, 0, {}}));
  // A new source starts at epoch 0.
  fold_all(f, {EvidenceAdmitted{"fresh", 0, 4, "x", json::object(), 1, {}}});
  EXPECT_EQ(f.sources["fresh"].last_seq, 4u);
}

TEST(EsJournalFold, SnapshotReplacesTheStateAndKeepsTheStamp) {
  Folded source;
  fold_all(source, {ExternalPush{"b", 0, envelope("p"), {es_test::step("push", "b", 3)}}});
  const json state = *folded_to_json_value(source);

  Folded f;
  fold_all(f, {TickEmit{"loop", "x", 1, 1, 0, 0, envelope("q"), {es_test::step("loop.emit", "loop", 500)}}});
  f.stamp = 42;
  fold_all(f, {Snapshot{state, {es_test::step("snap", "engine", 7)}}});
  EXPECT_EQ(f.kinds, (std::deque<std::string>{"ExternalPush", "Snapshot"}));
  ASSERT_EQ(f.trace.size(), 1u);
  EXPECT_EQ(f.trace[0].action, "push");
  EXPECT_EQ(f.stamp, 42u);
  EXPECT_EQ(f.max_trace_ts_ms, 500u);
  EXPECT_EQ(f.belts.count("x"), 0u);
  EXPECT_EQ(f.belts["b"].entries.size(), 1u);

  // A state that does not read: the old state, plus the tag and trace.
  Folded before = f;
  json broken = state;
  broken.erase("loops");
  EXPECT_EQ(refusal(f, Snapshot{broken, {es_test::step("snap", "engine", 8)}}),
            "IO: snapshot decode: missing field `loops`");
  before.kinds.emplace_back("Snapshot");
  before.trace.push_back(es_test::step("snap", "engine", 8));
  before.max_trace_ts_ms = 500;
  EXPECT_EQ(f, before);
}

TEST(EsJournalFold, TrailKeepsTheLastEntriesAndTheLargestTime) {
  Folded f;
  fold_all(f, {AgentInject{"a", "c", {es_test::step("first", "a", 1'000'000)}}});
  for (uint64_t i = 0; i < 2 * kKeptTrail; ++i) fold_all(f, {AgentInject{"a", "c", {es_test::step("n", "a", i)}}});
  EXPECT_EQ(f.kinds.size(), kKeptTrail);
  ASSERT_EQ(f.trace.size(), kKeptTrail);
  EXPECT_EQ(f.trace.front().ts_ms, kKeptTrail);
  EXPECT_EQ(f.trace.back().ts_ms, 2 * kKeptTrail - 1);
  EXPECT_EQ(f.max_trace_ts_ms, 1'000'000u);
}

// A long run of a drain cycle: the state stays the size of what is open
// (trail capped, settled leases gone, consumed entries taken off).
TEST(EsJournalFold, HundredThousandRecordsKeepTheStateBounded) {
  Folded f;
  const Envelope p = envelope("p");
  uint64_t folded = 0;
  for (uint64_t n = 0; folded < 100'000; ++n) {
    const std::string lease = "L" + std::to_string(n);
    const EsRecord cycle[] = {
        TickEmit{"loop", "b", n, n, 0, n, p, {es_test::step("loop.emit", "loop", n)}},
        Lease{"b", n, lease, n + 10, true, {}},
        PutAck{"b", "s", lease, n, p.ikey, n == 0, 1, {}},
        LoaderTake{"l", "b", n, p, {}},
    };
    for (const EsRecord& r : cycle) {
      f.stamp = ++folded;
      ASSERT_TRUE(fold_record(f, r).ok());
    }
  }
  EXPECT_EQ(f.kinds.size(), kKeptTrail);
  EXPECT_EQ(f.trace.size(), kKeptTrail);
  EXPECT_TRUE(f.belts["b"].entries.empty());
  EXPECT_TRUE(f.belts["b"].leases.empty());
  EXPECT_EQ(f.artifacts["s"].put_results.size(), 25'000u);
  EXPECT_EQ(f.max_trace_ts_ms, 24'999u);
}

}  // namespace
}  // namespace vumo::core::es
