// Narration of journal records, and of a chain's records after a seq.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "es_test_util.hpp"
#include "scoped_env.hpp"
#include "vumo/core/es/narration.hpp"
#include "vumo/core/event_chain.hpp"

namespace vumo::core::es {
namespace {

using es_test::envelope;
using nlohmann::json;

struct NarrationCase {
  std::string what;
  EsRecord record;
  std::string node_id;
  std::string node_kind;
  std::string text;
};

LabVerdict verdict() {
  LabVerdict v;
  v.lab_id = "lab-1";
  v.judge = "ada";
  v.disposition = EvalDisposition::Reject;
  v.eval = envelope("eval-9");
  return v;
}

std::vector<NarrationCase> cases() {
  const IKey k{};
  return {
      {"tick on time", TickEmit{"loop-1", "belt-1", 1, 0, 0, 4, envelope("p"), {}}, "belt-1", "belt",
       "PACKAGE #4 placed from loop loop-1"},
      {"tick late", TickEmit{"loop-1", "belt-1", 1, 0, 3, 4, envelope("p"), {}}, "belt-1", "belt",
       "PACKAGE #4 placed (loop loop-1 had 3 missed interval(s))"},
      {"external push", ExternalPush{"belt-1", 5, envelope("p"), {}}, "belt-1", "belt",
       "PACKAGE #5 placed by external push"},
      {"lease by drain", Lease{"belt-1", 6, "L", 0, true, {}}, "belt-1", "belt",
       "PACKAGE #6 TAKEN off the belt (by drain)"},
      {"lease by loader", Lease{"belt-1", 6, "L", 0, false, {}}, "belt-1", "belt",
       "PACKAGE #6 TAKEN off the belt (by loader)"},
      {"release", Release{"belt-1", "L", "expired", {}}, "belt-1", "belt", "package RETURNED to the belt (expired)"},
      {"put written", PutAck{"belt-1", "store", "L", 7, k, true, 1, {}}, "belt-1", "belt",
       "package #7 PUT to artifact store (written)"},
      {"put duplicate", PutAck{"belt-1", "store", "L", 7, k, false, 1, {}}, "belt-1", "belt",
       "package #7 PUT to artifact store (duplicate \u2014 already present)"},
      {"sealed", ArtifactSealed{"chest-1", 3, 0, envelope("p"), "", "", 0, {}}, "chest-1", "chest",
       "ARTIFACT SEALED (v3)"},
      {"taken", ArtifactTaken{"chest-1", "item-2", {}}, "chest-1", "chest", "artifact item-2 TAKEN from inventory"},
      {"ack", Ack{"belt-1", "L", {}}, "belt-1", "belt", "package ACKED off the belt"},
      {"intent", LoaderIntent{"jx", "inv-1", k, 2, {}}, "jx", "jaxo", "INVOKING body with inv-1 (attempt 2)"},
      {"outcome", LoaderOutcome{"jx", "inv-1", "ok", {}}, "jx", "jaxo", "inv-1 outcome: ok"},
      {"commit", LoaderCommit{"jx", "inv-1", "b1", "L", 0, "b2", 8, envelope("c"), {}}, "jx", "jaxo",
       "COMMITTED the body's answer for inv-1 as package #8 onto belt b2"},
      {"tombstone", LoaderTombstone{"jx", "inv-1", "b1", "L", 0, "p", k, "timeout", 3, {}}, "jx", "jaxo",
       "TOMBSTONED inv-1 after 3 attempt(s): timeout \u2014 this package is accounted LOST, not in flight"},
      {"take", LoaderTake{"jx", "b1", 9, envelope("p"), {}}, "jx", "jaxo",
       "TOOK package #9 off belt b1 \u2014 now in its hand"},
      {"offer", LoaderOffer{"jx", "agent-1", "corr", envelope("p"), {}}, "jx", "jaxo",
       "OFFERED its package to agent agent-1 \u2014 STILL HOLDING it until the agent's own transcript confirms it "
       "arrived"},
      {"advance", BeltAdvance{"run-1", "run-2", 0, envelope("p"), {}}, "run-2", "belt",
       "package CROSSED from run run-1 \u2014 a corner is two runs, and it handed over without a jaxo"},
      {"lab pull", LabPull{"lab-1", "jx", envelope("p"), {}}, "lab-1", "lab",
       "took an artifact under glass from jx \u2014 CHARGED, awaiting a human verdict (human tempo; waiting is "
       "healthy)"},
      {"cut",
       BeltV2Cut{{CutMove{"a", "b", {}, "1"}, CutMove{"a", std::nullopt, {}, "2"}, CutMove{"a", "b", {}, "3"},
                  CutMove{"a", std::nullopt, {}, "4"}, CutMove{"a", "c", {}, "5"}},
                 {}},
       "belt-v2", "floor",
       "THE V2 CUT: 3 package(s) redistributed onto their tiles, 2 fell to the floor \u2014 runs are no longer "
       "objects"},
      {"adopt", FloorAdopt{"belt-1", {-3, 4}, 0, 0, envelope("p"), {}}, "belt-1", "floor",
       "package p POPPED BACK onto belt belt-1 at (-3,4) \u2014 the re-placed belt adopts its litter"},
      {"lift", FloorLift{"jx", {2, -7}, envelope("p"), {}}, "jx", "floor",
       "package p LIFTED from the floor at (2,-7) by loader jx"},
      {"deleted",
       BeltDeleted{
           "belt-1", {FloorItem{{1, 2}, "belt-1", envelope("p")}, FloorItem{{-1, 0}, "belt-1", envelope("q")}}, {}},
       "belt-1", "floor", "cargo of deleted belt belt-1 FELL TO THE FLOOR \u2014 2 intact: p at (1,2), q at (-1,0)"},
      {"deleted empty", BeltDeleted{"belt-1", {}, {}}, "belt-1", "floor",
       "cargo of deleted belt belt-1 FELL TO THE FLOOR \u2014 0 intact: "},
      {"verdict", verdict(), "lab-1", "lab",
       "VERDICT by ada: Reject \u2014 the Eval (eval-9) is in the tray, the corpus row is written, and the slot is "
       "free "
       "for the next artifact"},
      {"lab unload", LabUnload{"lab-1", "jx", envelope("eval-9"), {}}, "lab-1", "lab",
       "Eval eval-9 PULLED from the tray by jx \u2014 the judgment travels"},
      {"agent pull", AgentPull{"agent-1", "jx", envelope("p"), {}}, "agent-1", "agent",
       "PULLED the package out of jx into its input slot"},
      {"inject", AgentInject{"agent-1", "corr-1", {}}, "agent-1", "agent",
       "INJECTED its input into the worker as corr-1 \u2014 the slot STAYS FULL until the worker's own transcript acks "
       "it"},
      {"consume with output", AgentConsume{"agent-1", "corr-1", envelope("ans"), {}}, "agent-1", "agent",
       "CONSUMED its input (corr-1) and PRODUCED its answer (ans) into the output tray \u2014 craft complete, ready to "
       "unload"},
      {"consume without output", AgentConsume{"agent-1", "corr-1", std::nullopt, {}}, "agent-1", "agent",
       "CONSUMED its input (corr-1) \u2014 the worker's own transcript confirms it arrived, so the slot is EMPTY and "
       "the "
       "machine can take its next package"},
      {"chest unload", ChestUnload{"chest-1", "jx", envelope("p"), {}}, "chest-1", "chest",
       "ARTIFACT p PULLED OUT into jx \u2014 inventory drains, the completion ledger keeps its history"},
      {"agent unload", AgentUnload{"agent-1", "jx", envelope("ans"), {}}, "agent-1", "agent",
       "UNLOADED its answer (ans) into jx \u2014 the tray is empty and the product travels on"},
      {"place", LoaderPlace{"jx", "table-1", "table", envelope("p"), {}}, "jx", "jaxo",
       "PLACED its package onto table table-1 \u2014 hand empty"},
      {"source", SourceRegistered{"src-1", 4, {}}, "src-1", "agent", "registered as an evidence source (epoch 4)"},
      {"evidence", EvidenceAdmitted{"src-1", 4, 12, "corr-2", nullptr, 0, {}}, "src-1", "agent",
       "EVIDENCE admitted (seq 12, correlation corr-2)"},
  };
}

class EsJournalNarration : public ::testing::TestWithParam<NarrationCase> {};

TEST_P(EsJournalNarration, RendersItsLine) {
  const NarrationCase& c = GetParam();
  auto line = narrate_record(c.record, 77);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, (NarrationLine{c.node_id, c.text, c.node_kind, 77}));
}

INSTANTIATE_TEST_SUITE_P(Cases, EsJournalNarration, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name;
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(EsJournalNarrationSkips, RenewalAndSnapshotGiveNoLine) {
  EXPECT_FALSE(narrate_record(LeaseRenew{"b", "L", 1, {}}, 1));
  EXPECT_FALSE(narrate_record(Snapshot{json::object(), {}}, 1));
}

class EsJournalNarrationChain : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = open_event_log(dir_.path() / "events.jsonl");
    ASSERT_TRUE(log.ok()) << log.error();
    log_.emplace(std::move(*log));
  }
  uint64_t append(std::string kind, json payload) {
    EventInput in;
    in.event_class = EventClass::Data;
    in.kind = std::move(kind);
    in.payload = std::move(payload);
    auto e = append_chain_event(*log_, std::move(in), false);
    EXPECT_TRUE(e.ok());
    return e.ok() ? e->seq : 0;
  }
  testing::TempDir dir_;
  std::optional<ChainLog> log_;
};

TEST_F(EsJournalNarrationChain, OnlyReadableRecordsAfterSinceInChainOrder) {
  const uint64_t s1 = append("es.record", es_record_to_json_value(Ack{"b1", "L", {}}));
  append("graph.node.placed", json{{"id", "n"}});
  append("es.recordx", es_record_to_json_value(Ack{"b2", "L", {}}));
  const uint64_t s4 = append("es.record", es_record_to_json_value(LeaseRenew{"b3", "L", 1, {}}));
  const uint64_t s5 = append("es.record", es_record_to_json_value(Release{"b4", "L", "r", {}}));
  append("es.record", json{{"record", "Ack"}});  // malformed, passed over

  auto lines = narrate_records_since(*log_, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].seq, s1);
  EXPECT_EQ(lines[0].node_id, "b1");
  EXPECT_EQ(lines[1].seq, s5);
  EXPECT_EQ(lines[1].node_id, "b4");

  EXPECT_EQ(narrate_records_since(*log_, s1).size(), 1u) << "since itself is not narrated again";
  EXPECT_EQ(narrate_records_since(*log_, s4).size(), 1u);
  EXPECT_TRUE(narrate_records_since(*log_, log_->last_seq()).empty());
  EXPECT_TRUE(narrate_records_since(*log_, std::numeric_limits<uint64_t>::max()).empty());
}

}  // namespace
}  // namespace vumo::core::es
