// Labs in the drive: the verdict builder's refusals, the verdict queue, the
// subjects scripts read, and pulls under glass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "es_drive_internal.hpp"
#include "es_machine_rig.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/engine/commands/lab_verdicts.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::engine::es {
namespace {

namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;
using Dir = pc::Direction;
using commands::AdmittedVerdict;
using commands::LabVerdicts;
using nlohmann::json;
using test::count_with;
using test::MachineRig;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// L -> b -> j -> x, left to right; with an unloader, u takes approved evals
// from the tray onto belt o.
void lab_line(MachineRig& rig, bool unloader = false) {
  rig.loop("L", 0, 0);
  rig.place("b", Kind::Belt, 1, 0);
  rig.place("j", Kind::Loader, 2, 0);
  rig.place("x", Kind::Lab, 3, 0);
  if (unloader) {
    rig.place("u", Kind::Loader, 4, 0);
    rig.place("o", Kind::Belt, 5, 0);
  }
}

AdmittedVerdict verdict(std::string lab, std::string judge, std::string subject, bool approve = true) {
  AdmittedVerdict v;
  v.verdict.lab_id = std::move(lab);
  v.verdict.subject_item_id = std::move(subject);
  v.verdict.channel = "operator";
  v.verdict.disposition = approve ? core::EvalDisposition::Approve : core::EvalDisposition::Reject;
  v.approve = approve;
  v.judge = std::move(judge);
  return v;
}

std::vector<AdmittedVerdict>& queue(MachineRig& rig) { return rig.w.init_resource<LabVerdicts>().queue; }

TEST(EsLabsVerdictBuilder, RefusalsComeInOrder) {
  const std::string anonymous =
      "lab x: verdict REFUSED — anonymous peer (no principal bound at connect); an unsigned judgment never enters "
      "the corpus";
  const std::string non_finite =
      "lab x: verdict REFUSED — principal s1 sent a non-finite scalar; a score that cannot be compared cannot be "
      "recorded";
  const std::string no_subject =
      "lab x: verdict REFUSED — no subject_item_id; a verdict must name the artifact its judge RENDERED (the compare "
      "half of the CAS that keeps a judgment on the thing it describes)";
  struct Case {
    const char* what;
    std::optional<std::string> judge;
    std::optional<float> scalar;
    std::string subject;
    std::string refusal;  // empty: built
  } cases[] = {
      {"no judge before anything else", std::nullopt, kNaN, "", anonymous},
      {"no judge with a sound verdict", std::nullopt, 0.5f, "L-tick-1", anonymous},
      {"a NaN score before a missing subject", "s1", kNaN, "", non_finite},
      {"an infinite score", "s1", std::numeric_limits<float>::infinity(), "L-tick-1", non_finite},
      {"no subject", "s1", 0.5f, "", no_subject},
      {"sound", "s1", 0.5f, "L-tick-1", ""},
      {"sound without a score", "s1", std::nullopt, "L-tick-1", ""},
  };
  for (const auto& c : cases) {
    net::cmd::LabVerdict v;
    v.lab_id = "x";
    v.disposition = core::EvalDisposition::Reject;
    v.note = "n";
    v.scalar = c.scalar;
    v.subject_item_id = c.subject;
    v.channel = "script";
    auto built = commands::build_lab_verdict(v, c.judge);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(built.ok()) << c.what;
      EXPECT_EQ(built.error(), c.refusal) << c.what;
      continue;
    }
    ASSERT_TRUE(built.ok()) << c.what;
    EXPECT_EQ(built->judge, "s1");
    EXPECT_FALSE(built->approve);
    EXPECT_EQ(built->verdict.subject_item_id, "L-tick-1");
    EXPECT_EQ(built->verdict.note, "n");
    EXPECT_EQ(built->verdict.channel, "script");
  }
}

TEST(EsLabsPulls, ALabTakesAnArtifactUnderGlassAndSaysSoOnce) {
  MachineRig rig;
  lab_line(rig);
  auto first = rig.frame();
  EXPECT_EQ(count_with(first,
                       "[engine] ES lab x: nothing to judge — no loader pointing into this lab is holding "
                       "anything"),
            1u);
  rig.fire("L");
  auto lines = rig.frames(20);
  EXPECT_EQ(count_with(lines,
                       "[engine] ES lab x: took an artifact under glass from j — CHARGED, awaiting a human "
                       "verdict"),
            1u);
  EXPECT_EQ(count_with(lines,
                       "[engine] ES lab x: CHARGED — an artifact is under glass awaiting a human verdict (this "
                       "lab runs at human tempo; waiting is healthy, not stuck)"),
            1u);
  auto slot = core::es::lab_slot(rig.engine(), "x");
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->item_id, "L-tick-1");
}

// Two loaders aimed into one machine, both holding: the lower id feeds it,
// whichever came first in the census; a loader beside it facing away and an
// aimed loader with an empty hand are never candidates.
TEST(EsLabsPulls, TheLowerIdOfTwoHoldingLoadersFeedsAgentsAndLabsAlike) {
  for (Kind machine : {Kind::Agent, Kind::Lab}) {
    MachineRig rig;
    rig.place("m", machine, 5, 5);
    rig.loop("L1", 2, 5);
    rig.place("b1", Kind::Belt, 3, 5, Dir::Down);
    rig.place("jz", Kind::Loader, 4, 5, Dir::Right);  // from the left
    rig.loop("L2", 5, 2);
    rig.place("b2", Kind::Belt, 5, 3, Dir::Left);
    rig.place("jb", Kind::Loader, 5, 4, Dir::Down);   // from above
    rig.place("jy", Kind::Loader, 6, 5, Dir::Right);  // beside, facing away
    rig.place("jq", Kind::Loader, 5, 6, Dir::Up);     // aimed from below, empty: nothing behind it
    rig.frame();
    rig.fire("L1");
    rig.fire("L2");
    rig.frames(3);
    const auto fed =
        machine == Kind::Agent ? core::es::agent_slot(rig.engine(), "m") : core::es::lab_slot(rig.engine(), "m");
    ASSERT_TRUE(fed.has_value());
    EXPECT_EQ(fed->item_id, "L2-tick-1");
    EXPECT_TRUE(core::es::loader_holding(rig.engine(), "jz").has_value());

    FrameCtx f{rig.w, *rig.w.get_resource<DriveState>(), tile_census(rig.w), {}, CellIndex()};
    count_census_kinds(f.s, f.census);
    std::vector<std::string> eligible, aimed;
    const auto m = std::find_if(f.census.begin(), f.census.end(), [](const EsTile& t) { return t.id == "m"; });
    ASSERT_NE(m, f.census.end());
    for (const auto& c : pull_candidates(f, loader_fronts(f), *m)) {
      if (c.second_mark) aimed.push_back(c.node_id);
      if (c.first_mark && c.second_mark) eligible.push_back(c.node_id);
    }
    EXPECT_EQ(aimed, (std::vector<std::string>{"jb", "jq", "jz"}));
    EXPECT_EQ(eligible, (std::vector<std::string>{"jz"}));
  }
}

TEST(EsLabsVerdicts, TheQueueDropsRefusesWaitsAndRecords) {
  MachineRig rig;
  rig.w.insert_resource(VerdictLines{});
  lab_line(rig, true);
  rig.frame();
  rig.fire("L");
  rig.frames(6);
  ASSERT_TRUE(core::es::lab_slot(rig.engine(), "x").has_value());

  // In one frame: a lab that is not on the floor, a stale subject, a sound
  // verdict, and a second judge on the same artifact who must wait.
  queue(rig).push_back(verdict("nowhere", "op1", "L-tick-1"));
  queue(rig).push_back(verdict("x", "op1", "L-tick-9"));
  queue(rig).push_back(verdict("x", "op2", "L-tick-1"));
  queue(rig).push_back(verdict("x", "op3", "L-tick-1", false));
  auto lines = rig.frame();
  const std::vector<std::string> want = {
      "[engine] ES lab nowhere: verdict from op1 DROPPED — no such Lab on the floor",
      "[engine] ES lab x: verdict from op1 REFUSED — it was for L-tick-9, but the slot now holds L-tick-1. Re-read: "
      "the artifact under glass changed since you opened it; re-judge what you see",
      "[engine] ES lab x: VERDICT by op2 (approve) via operator — the eval is in the tray",
  };
  EXPECT_EQ(rig.w.get_resource<VerdictLines>()->lines, want);
  for (const auto& l : want) EXPECT_EQ(count_with(lines, l), 1u) << l;
  ASSERT_EQ(queue(rig).size(), 1u);
  EXPECT_EQ(queue(rig)[0].judge, "op3");
  auto tray = core::es::lab_tray(rig.engine(), "x");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->item_id, "L-tick-1-eval");
  ASSERT_TRUE(tray->eval.has_value());
  EXPECT_EQ(tray->eval->disposition, core::EvalDisposition::Approve);

  // Once u has the eval out of the tray, the late judge finds the glass empty.
  rig.frames(2);
  EXPECT_FALSE(core::es::lab_tray(rig.engine(), "x").has_value());
  EXPECT_TRUE(queue(rig).empty());
  EXPECT_EQ(count_with(rig.log,
                       "[engine] ES lab x: verdict from op3 REFUSED — nothing under glass (a racing judge "
                       "loses cleanly, never double-judges)"),
            1u);
  EXPECT_EQ(count_with(rig.log, "[engine] ES lab x: nothing to judge"), 2u);  // before the pull, and now
}

TEST(EsLabsVerdicts, WaitingVerdictsMeetTheNewerArtifact) {
  MachineRig rig;
  lab_line(rig);
  rig.frame();
  rig.fire("L");
  rig.frames(6);
  queue(rig).push_back(verdict("x", "op1", "L-tick-1"));
  rig.frame();
  // The glass takes the next artifact while the tray still holds the first eval.
  rig.fire("L");
  rig.frames(6);
  ASSERT_EQ(core::es::lab_slot(rig.engine(), "x").value().item_id, "L-tick-2");
  ASSERT_EQ(core::es::lab_tray(rig.engine(), "x").value().item_id, "L-tick-1-eval");
  queue(rig).push_back(verdict("x", "op3", "L-tick-1"));
  queue(rig).push_back(verdict("x", "op2", "", false));
  auto waiting = rig.frames(4);
  EXPECT_EQ(queue(rig).size(), 2u);
  EXPECT_EQ(count_with(waiting, "op"), 0u);
  // An unloader empties the tray: the stale judge is refused with both ids,
  // the one who named no subject judges what is under glass now.
  rig.place("u", Kind::Loader, 4, 0);
  rig.place("o", Kind::Belt, 5, 0);
  auto lines = rig.frames(3);
  EXPECT_EQ(count_with(lines,
                       "[engine] ES lab x: verdict from op3 REFUSED — it was for L-tick-1, but the slot now "
                       "holds L-tick-2."),
            1u);
  EXPECT_EQ(count_with(lines, "[engine] ES lab x: VERDICT by op2 (reject) via operator — the eval is in the tray"), 1u);
  EXPECT_TRUE(queue(rig).empty());
  // The reject waits for a loader on the reject side; u takes approvals only.
  auto tray = core::es::lab_tray(rig.engine(), "x");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->item_id, "L-tick-2-eval");
  EXPECT_EQ(count_with(rig.log,
                       "[engine] ES lab x: judged — an Eval waits in the tray for a jaxo (backpressure toward "
                       "downstream, not a fault of this lab)"),
            2u);
}

TEST(EsLabsVerdicts, WhileTheFoldIsClosedVerdictsWaitSilently) {
  MachineRig rig;
  // A record the fold cannot read keeps the world fold from opening.
  auto appended = rig.w.get_resource<board::Chain>()->with_log([](core::ChainLog& log) {
    return core::append_chain_event(log,
                                    core::EventInput{core::EventClass::Data, core::ActorSystem{}, "es.record",
                                                     json{{"record", "NoSuchRecord"}}, std::nullopt, std::nullopt},
                                    false);
  });
  ASSERT_TRUE(appended && appended->ok());
  lab_line(rig);
  rig.frame();
  ASSERT_FALSE(rig.w.get_resource<DriveState>()->engine.has_value());
  queue(rig).push_back(verdict("x", "op1", "L-tick-1"));
  queue(rig).push_back(verdict("nowhere", "op2", "L-tick-1"));
  rig.edges.push_back({"a", std::string("answer"), false});
  auto lines = rig.frames(5);
  EXPECT_EQ(queue(rig).size(), 2u);
  EXPECT_EQ(count_with(lines, "lab"), 0u);
  EXPECT_EQ(count_with(lines, "agent"), 0u);
  EXPECT_TRUE(rig.edges.empty());  // taken and let go: nothing could consume them
}

class EsLabsScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::scripts::ScriptRuntimeOptions options;
    options.log = base::Log::discard();
    auto rt = runtime::scripts::ScriptRuntime::create(std::move(options));
    ASSERT_TRUE(rt.ok()) << rt.error();
    rt_ = std::move(*rt);
    rig_.links.script_runtime = [this](ecs::World&) { return rt_.get(); };
    rig_.w.insert_resource(VerdictLines{});
    lab_line(rig_);
  }
  void judge(std::string from, std::string subject, std::optional<float> scalar, bool approve = true) {
    (void)rt_->verdict_tx.send(
        runtime::scripts::ScriptVerdict{std::move(from), "x", "looks fine", std::move(subject), scalar, approve});
  }

  std::unique_ptr<runtime::scripts::ScriptRuntime> rt_;
  MachineRig rig_;
};

TEST_F(EsLabsScripts, TheSubjectUnderGlassIsPublishedEveryFrame) {
  rig_.frame();
  EXPECT_TRUE(runtime::scripts::script_context_snapshot(*rt_).empty());
  rig_.fire("L");
  rig_.frames(6);
  auto context = runtime::scripts::script_context_snapshot(*rt_);
  ASSERT_EQ(context.count("x"), 1u);
  EXPECT_EQ(context["x"].dump(),
            R"({"item_id":"L-tick-1","lineage":{"source_node_id":"L","step_seq":0,"workflow_id":"__world__"},)"
            R"("parent_ids":[],"payload":"tick"})");
  judge("s1", "L-tick-1", 0.75f, false);
  rig_.frame();  // published before the verdict emptied the glass
  EXPECT_EQ(runtime::scripts::script_context_snapshot(*rt_).count("x"), 1u);
  rig_.frame();
  EXPECT_TRUE(runtime::scripts::script_context_snapshot(*rt_).empty());
}

TEST_F(EsLabsScripts, ScriptVerdictsPassTheBuilderAndTheQueue) {
  rig_.frame();
  rig_.fire("L");
  rig_.frames(6);
  judge("s0", "L-tick-1", kNaN);
  judge("s1", "L-tick-1", 0.75f, false);
  auto lines = rig_.frame();
  const std::string refused =
      "[engine] ES lab x: verdict REFUSED — principal s0 sent a non-finite scalar; a score that cannot be compared "
      "cannot be recorded";
  EXPECT_EQ(count_with(lines, refused), 1u);
  EXPECT_EQ(count_with(lines, "[engine] ES lab x: script s1 invoked a verdict (channel script, subject L-tick-1)"), 1u);
  EXPECT_EQ(count_with(lines, "[engine] ES lab x: VERDICT by s1 (reject) via script — the eval is in the tray"), 1u);
  EXPECT_EQ(rig_.w.get_resource<VerdictLines>()->lines,
            (std::vector<std::string>{
                refused, "[engine] ES lab x: VERDICT by s1 (reject) via script — the eval is in the tray"}));
  EXPECT_TRUE(queue(rig_).empty());
  auto tray = core::es::lab_tray(rig_.engine(), "x");
  ASSERT_TRUE(tray.has_value());
  ASSERT_TRUE(tray->eval.has_value());
  EXPECT_EQ(tray->eval->disposition, core::EvalDisposition::Reject);
  EXPECT_EQ(tray->eval->scalar, 0.75f);
  EXPECT_EQ(tray->payload, (json{{"artifact", "tick"}, {"note", "looks fine"}}));
}

}  // namespace
}  // namespace vumo::engine::es
