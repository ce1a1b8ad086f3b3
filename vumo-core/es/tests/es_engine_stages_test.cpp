// The configured stages: the loader's leases, renewals, attempts, retries,
// tombstones and commits, the terminal mover's seals and dedup, and the
// drain's puts, as the step runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "es_engine_test_util.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/core/es/es_stages.hpp"
#include "vumo/core/es/es_views.hpp"

namespace vumo::core::es {
namespace {

using es_test::actions_of;
using es_test::emitted;
using es_test::envelope;
using es_test::Rig;
using es_test::tags_of;

constexpr uint64_t kNever = 4611686018427387903ull;

WorkflowTopology base() {
  WorkflowTopology t;
  t.workflow_id = "wf";
  t.loop = LoopSpec{"loop", "", CatchupSkip{}, kNever};
  t.belt = BeltSpec{"a", 3000, 1000, 300000, 8};
  return t;
}

WorkflowTopology drain_only(uint64_t pump_ms) {
  WorkflowTopology t = base();
  t.drain = DrainSpec{"drain"};
  t.drain_pump_ms = pump_ms;
  return t;
}

// A loader from belt A onto belt B, and a drain on B that never pumps.
WorkflowTopology loader_flow(MoverBody body, uint32_t max_attempts = 3, uint32_t b_capacity = 8) {
  WorkflowTopology t = drain_only(kNever);
  t.loader = MoverSpec{"loader", std::move(body), 100, 1000, 2, 3000, max_attempts};
  t.right_belt = BeltSpec{"b", 3000, 1000, 300000, b_capacity};
  return t;
}

WorkflowTopology chest_flow() {
  WorkflowTopology t = base();
  t.loader = MoverSpec{"loader", std::monostate{}, 100, 1000, 2, 3000, 1};
  t.right_belt = BeltSpec{"b", 3000, 1000, 300000, 8};
  t.mover = MoverSpec{"mover", std::monostate{}, 100, 1000, 2, 3000, 1};
  t.chest = ChestSpec{"ch", 8};
  return t;
}

ScriptBodyFn failing(std::string text, bool permanent) {
  return [text, permanent](const Envelope&) -> base::Result<nlohmann::json, ScriptFailure> {
    return ScriptFailure{text, permanent};
  };
}

void step(Rig& rig, uint64_t ms) {
  auto st = es_engine_advance(rig.engine, ms);
  ASSERT_TRUE(st.ok()) << display_es_error(st.error());
}

template <class R>
std::vector<R> all_of(const std::vector<EsRecord>& records) {
  std::vector<R> out;
  for (const EsRecord& r : records) {
    if (const R* x = std::get_if<R>(&r)) out.push_back(*x);
  }
  return out;
}

TEST(EsEngineDrain, PumpsEveryPeriodWithLeaseIdsThatNeverRepeat) {
  Rig rig(drain_only(5));
  Envelope twin = envelope("twin");  // same ikey as p0: a duplicate put
  rig.journal({emitted("a", 0, "p0"), emitted("a", 1, "p1"), ExternalPush{"a", 2, twin, {}}});
  step(rig, 4);
  EXPECT_EQ(rig.mark(), 3u) << "nothing before the first period";
  step(rig, 11);
  const auto records = rig.since(3);
  EXPECT_EQ(actions_of(records), (std::vector<std::string>{"drain.lease", "drain.put_ack", "drain.lease",
                                                           "drain.put_ack", "drain.lease", "drain.put_ack"}));
  const auto leases = all_of<Lease>(records);
  ASSERT_EQ(leases.size(), 3u);
  EXPECT_EQ(leases[0], (Lease{"a", 0, "L1", 3005, true, {{TraceActor::EngineTimer, "drain.lease", "drain", 5}}}));
  EXPECT_EQ(leases[1].lease_id, "L2") << "the first lease left the map, its number did not";
  EXPECT_EQ(leases[2].lease_id, "L3");
  const auto puts = all_of<PutAck>(records);
  EXPECT_EQ(puts[0], (PutAck{"a",
                             "drain",
                             "L1",
                             0,
                             envelope("p0").ikey,
                             true,
                             1,
                             {{TraceActor::EngineTimer, "drain.put_ack", "drain", 5}}}));
  EXPECT_FALSE(puts[2].written) << "the twin's ikey is in the ledger";
  EXPECT_EQ(puts[2].version, 1u);
}

TEST(EsEngineLoader, WithoutABodyCommitsInTheMillisecondItLeases) {
  Rig rig(loader_flow(std::monostate{}));
  rig.journal({emitted("a", 0, "p0")});
  step(rig, 1);
  const auto records = rig.since(1);
  EXPECT_EQ(tags_of(records), (std::vector<std::string>{"Lease", "LoaderCommit"}));
  const auto lease = std::get<Lease>(records[0]);
  EXPECT_EQ(lease, (Lease{"a", 0, "LL1", 3001, false, {{TraceActor::EngineTimer, "loader.lease", "loader", 1}}}));
  const auto commit = std::get<LoaderCommit>(records[1]);
  const std::string inv = "inv-loader-3";  // the seq the next record got
  EXPECT_EQ(commit.invocation_id, inv);
  EXPECT_EQ(commit.child.item_id, "loader-child-" + inv);
  EXPECT_EQ(commit.child.payload, envelope("p0").payload);
  EXPECT_EQ(commit.child.lineage, (Lineage{"wf", envelope("p0").lineage.tick_id, 1, "loader"}));
  EXPECT_EQ(commit.child.ikey, digest_ikey("wf", envelope("p0").lineage.tick_id, 1));
  EXPECT_EQ(commit.trace, (Trace{{TraceActor::EngineCallback, "loader.commit", "loader", 1}}));
  EXPECT_EQ(belt_contents(rig.engine, "b").size(), 1u);
  EXPECT_EQ(rig.engine.folded().belts.at("a").entries.at(0).state, EntryState(EntryAcked{}));
  EXPECT_EQ(rig.engine.registries.loader.last_lease, (HeldLease{"a", "LL1", 0}));
}

TEST(EsEngineLoader, AFullOutputBeltTakesNothingUntilAnAckMakesRoom) {
  Rig rig(loader_flow(std::monostate{}, 3, 1));
  rig.journal({emitted("a", 0, "p0"), emitted("b", 0, "q0")});
  step(rig, 3);
  EXPECT_EQ(rig.mark(), 2u);
  EXPECT_EQ(last_loader_idle_reason(rig.engine), LoaderIdleReason(IdleOutputFull{"b"}));
  rig.journal({Lease{"b", 0, "X1", 99999, true, {}}, Ack{"b", "X1", {}}});
  step(rig, 1);
  EXPECT_EQ(tags_of(rig.since(4)), (std::vector<std::string>{"Lease", "LoaderCommit"}));
  step(rig, 1);
  EXPECT_EQ(last_loader_idle_reason(rig.engine), LoaderIdleReason(IdleOutputFull{"b"}));
}

TEST(EsEngineLoader, IdleReasonsWhenNothingIsTaken) {
  Rig rig(loader_flow(AgentBody{"ag", 100, 500}));
  step(rig, 1);
  EXPECT_EQ(last_loader_idle_reason(rig.engine), LoaderIdleReason(IdleBodyNotReady{}));
  ASSERT_TRUE(register_source(rig.engine, "ag").ok());
  step(rig, 1);
  EXPECT_EQ(last_loader_idle_reason(rig.engine), LoaderIdleReason(IdleInputEmpty{}));
  set_skip_loader_step(rig.engine, true);
  rig.journal({emitted("a", 0, "p0")});
  const size_t mark = rig.mark();
  step(rig, 5);
  EXPECT_EQ(rig.mark(), mark) << "a skipped loader takes nothing";
}

// An agent body: the invocation waits for the agent, its lease renewed every
// third of its length, and the agent's answer is the child's payload.
TEST(EsEngineLoader, AnAgentBodyIsHandedTheInvocationAndAnswersThroughItsTurn) {
  Rig rig(loader_flow(AgentBody{"ag", 100, 100000}));
  ASSERT_TRUE(register_source(rig.engine, "ag").ok());
  rig.journal({emitted("a", 0, "p0")});
  const size_t mark = rig.mark();
  step(rig, 1);
  EXPECT_EQ(tags_of(rig.since(mark)), (std::vector<std::string>{"Lease", "LoaderIntent"}));
  const auto intent = std::get<LoaderIntent>(rig.since(mark).at(1));
  EXPECT_EQ(intent.invocation_id, "inv-loader-" + std::to_string(mark + 2));
  EXPECT_EQ(intent.attempt, 1u);
  BodySeam seam{"ag", 1, &rig.engine, 0};
  EXPECT_EQ(poll_atom_invocation(seam, "ag"), std::pair(intent.invocation_id, std::string(R"({"n":1})")));
  ASSERT_TRUE(open_agent_turn(rig.engine, "ag").ok());
  step(rig, 3500);
  const auto renewals = all_of<LeaseRenew>(rig.since(mark));
  ASSERT_EQ(renewals.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const uint64_t at = 1 + 1000 * (i + 1);
    EXPECT_EQ(renewals[i],
              (LeaseRenew{"a", "LL1", at + 3000, {{TraceActor::EngineTimer, "loader.renew", "loader", at}}}));
  }
  EXPECT_EQ(last_loader_idle_reason(rig.engine), LoaderIdleReason(IdleHolding{intent.invocation_id, "Blocked"}));
  ASSERT_TRUE(close_agent_turn(rig.engine, "ag", "the answer").ok());
  const auto commit = all_of<LoaderCommit>(rig.since(mark));
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].child.payload, "the answer");
  EXPECT_EQ(poll_atom_invocation(seam, "ag"), std::nullopt);
  EXPECT_EQ(rig.engine.registries.loader.current.has_value(), false);
}

struct RetryCase {
  std::string what;
  ScriptBodyFn body;  // none: no script registered
  uint32_t max_attempts;
  std::vector<uint64_t> waits;  // between consecutive attempts
  std::string reason;           // of the tombstone
};

class EsEngineLoaderRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(EsEngineLoaderRetries, WaitWithBackOffAndEndInATombstone) {
  const RetryCase& c = GetParam();
  Rig rig(loader_flow(ScriptBody{"s"}, c.max_attempts));
  if (c.body) register_script_body(rig.engine, "s", c.body);
  rig.journal({emitted("a", 0, "p0")});
  step(rig, 4000);
  const auto records = rig.since(1);
  std::vector<uint64_t> waits;
  const auto intents = all_of<LoaderIntent>(records);
  for (size_t i = 1; i < intents.size(); ++i)
    waits.push_back(intents[i].trace[0].ts_ms - intents[i - 1].trace[0].ts_ms);
  EXPECT_EQ(waits, c.waits);
  for (size_t i = 0; i < intents.size(); ++i) EXPECT_EQ(intents[i].attempt, i + 1);
  EXPECT_EQ(all_of<LoaderOutcome>(records).size(), c.waits.size());
  const auto tombs = all_of<LoaderTombstone>(records);
  ASSERT_EQ(tombs.size(), 1u);
  EXPECT_EQ(tombs[0].reason, c.reason);
  EXPECT_EQ(tombs[0].attempts, intents.size());
  EXPECT_EQ(rig.engine.folded().tombstones.size(), 1u);
  EXPECT_EQ(rig.engine.folded().belts.at("a").entries.at(0).state, EntryState(EntryAcked{}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEngineLoaderRetries,
    ::testing::Values(
        RetryCase{"doubling_up_to_the_cap",
                  failing("boom", false),
                  6,
                  {100, 200, 400, 800, 1000},
                  "retry budget exhausted after 6 attempts: boom"},
        RetryCase{"one_attempt", failing("e", false), 1, {}, "retry budget exhausted after 1 attempts: e"},
        RetryCase{"permanent_failure", failing("bad input", true), 6, {}, "permanent: bad input"},
        RetryCase{"no_script_registered", nullptr, 6, {}, "permanent: no script registered as `s`"},
        RetryCase{"a_throwing_body_is_caught",
                  [](const Envelope&) -> base::Result<nlohmann::json, ScriptFailure> { throw std::runtime_error("x"); },
                  2,
                  {100},
                  "retry budget exhausted after 2 attempts: body panicked (caught)"}),
    [](const auto& info) { return info.param.what; });

TEST(EsEngineLoader, AScriptAnswerBecomesTheChild) {
  Rig rig(loader_flow(ScriptBody{"s"}));
  register_script_body(rig.engine, "s", [](const Envelope& e) -> base::Result<nlohmann::json, ScriptFailure> {
    return nlohmann::json{{"seen", e.item_id}};
  });
  rig.journal({emitted("a", 0, "p0")});
  step(rig, 1);
  EXPECT_EQ(actions_of(rig.since(1)), (std::vector<std::string>{"loader.lease", "loader.intent", "loader.commit"}));
  EXPECT_EQ(all_of<LoaderCommit>(rig.since(1)).at(0).child.payload, (nlohmann::json{{"seen", "p0"}}));
}

// The lease was released under a waiting invocation: the answer is
// orphaned and the package stays on the belt for the next taker.
TEST(EsEngineLoader, AnAnswerAfterTheLeaseWasReleasedIsOrphaned) {
  Rig rig(loader_flow(AgentBody{"ag", 100, 100000}));
  ASSERT_TRUE(register_source(rig.engine, "ag").ok());
  rig.journal({emitted("a", 0, "p0")});
  step(rig, 1);
  rig.journal({Release{"a", "LL1", "elsewhere", {}}, Lease{"a", 0, "X1", 99999, false, {}}});
  const size_t mark = rig.mark();
  ASSERT_TRUE(open_agent_turn(rig.engine, "ag").ok());
  step(rig, 2000);
  EXPECT_EQ(rig.mark(), mark) << "a released lease is not renewed";
  ASSERT_TRUE(close_agent_turn(rig.engine, "ag", "late").ok());
  const auto records = rig.since(mark);
  ASSERT_EQ(records.size(), 1u);
  const auto outcome = std::get<LoaderOutcome>(records[0]);
  EXPECT_EQ(outcome.disposition, "orphaned");
  EXPECT_EQ(outcome.trace.at(0).action, "loader.orphan");
  EXPECT_EQ(rig.engine.folded().belts.at("a").entries.at(0).state, EntryState(EntryLeased{"X1"}))
      << "the package stays with its new lease";
  EXPECT_FALSE(rig.engine.registries.loader.current.has_value());
}

// A restart ends the invocation in memory; opening releases its lease, and
// the next attempt counts on from the attempts folded, under a new lease id.
TEST(EsEngineLoader, ARestartReleasesTheLeaseAndTheNextAttemptCountsOn) {
  Rig rig(loader_flow(AgentBody{"ag", 100, 100000}));
  ASSERT_TRUE(register_source(rig.engine, "ag").ok());
  rig.journal({emitted("a", 0, "p0")});
  step(rig, 1);
  auto reopened = open_es_engine(rig.link, loader_flow(AgentBody{"ag", 100, 100000}), base::Log::discard());
  ASSERT_TRUE(reopened.ok());
  const size_t mark = rig.mark();
  EsEngine& engine = *reopened;
  EXPECT_EQ(std::get<Release>(rig.link->records(mark - 1).at(0)).reason, "engine-restart");
  ASSERT_TRUE(register_source(engine, "ag").ok());
  ASSERT_TRUE(es_engine_advance(engine, 1).ok());
  const auto records = rig.link->records(mark);
  const auto leases = all_of<Lease>(records);
  ASSERT_EQ(leases.size(), 1u);
  EXPECT_EQ(leases[0].lease_id, "LL2");
  const auto intents = all_of<LoaderIntent>(records);
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0].attempt, 2u);
}

// Two packages whose children share an ikey: the chest seals the first and
// acknowledges the second without sealing it again.
TEST(EsEngineMover, SealsEachIkeyOnce) {
  Rig rig(chest_flow());
  rig.journal({emitted("a", 0, "p0"), emitted("a", 1, "p1")});
  step(rig, 3);
  const auto records = rig.since(2);
  EXPECT_EQ(actions_of(records),
            (std::vector<std::string>{"loader.lease", "loader.commit", "mover.lease", "chest.seal", "loader.lease",
                                      "loader.commit", "mover.lease", "mover.dedup"}));
  const auto seals = all_of<ArtifactSealed>(records);
  ASSERT_EQ(seals.size(), 1u);
  EXPECT_EQ(seals[0].version, 1u);
  EXPECT_EQ(seals[0].sealed_at_ms, 1u);
  EXPECT_EQ(seals[0].lease_id, "ML1");
  EXPECT_EQ(all_of<Lease>(records).back().lease_id, "ML2");
  EXPECT_EQ(chest_inventory_len(rig.engine, "ch"), 1u);
  EXPECT_TRUE(belt_contents(rig.engine, "b").empty());
}

TEST(EsEngineMover, AFullChestTakesNothing) {
  WorkflowTopology t = chest_flow();
  t.chest->capacity = 1;
  Rig rig(t);
  Envelope other = envelope("other");
  other.lineage.tick_id.seq = 2;  // another ikey for the child
  rig.journal({emitted("a", 0, "p0"), ExternalPush{"a", 1, other, {}}});
  step(rig, 5);
  EXPECT_EQ(all_of<ArtifactSealed>(rig.since(2)).size(), 1u);
  EXPECT_EQ(belt_contents(rig.engine, "b").size(), 1u) << "the second child waits on belt B";
  EXPECT_EQ(belt_contents(rig.engine, "b").at(0).leased, false);
}

}  // namespace
}  // namespace vumo::core::es
