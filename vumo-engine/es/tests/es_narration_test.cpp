// The end of a drive frame: the window of chain events between the clock
// step and the narration, its summary line, and the chest seal lines.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "es_drive_narration.hpp"
#include "es_engine_rig.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::es {
namespace {

namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;
using test::EngineRig;

constexpr std::string_view kNoHop = " — no ES hop in this window (the other records are not ours)";

std::string summary(uint64_t before, uint64_t after, uint64_t hops) {
  return fmt::format("[engine] ES {} chain event(s) appended (seq {} -> {}); {} were ES hops named per-tile above{}",
                     after - before, before, after, hops, hops == 0 ? kNoHop : std::string_view());
}

// Runs `during` inside a window opened on the rig's chain and narrates it;
// returns the lines logged by the narration alone.
template <class F>
std::vector<std::string> narrate(EngineRig& rig, F during, uint64_t* hops = nullptr) {
  FrameCtx f{rig.w, rig.state(), tile_census(rig.w), {}, CellIndex()};
  count_census_kinds(f.s, f.census);
  const NarrationWindow window = open_narration_window(rig.chain());
  during();
  const size_t from = rig.log.size();
  const uint64_t n = step_narration(f, rig.chain(), window);
  if (hops != nullptr) *hops = n;
  return {rig.log.begin() + static_cast<std::ptrdiff_t>(from), rig.log.end()};
}

TEST(EsNarrationWindow, TheSummarySuffixIsSixtyTwoBytes) { EXPECT_EQ(kNoHop.size(), 62u); }

TEST(EsNarrationWindow, NarratesOnlyWhatTheWindowHolds) {
  struct Case {
    const char* name;
    bool engine;
    int es_before;  // ES records journaled before the window opened
    int foreign;    // other events appended inside the window
    int es_inside;  // ES records journaled inside it
  };
  const Case cases[] = {
      {"nothing appended: nothing logged", true, 0, 0, 0},
      {"only other subsystems' events", true, 0, 3, 0},
      {"ES records and others mixed", true, 0, 2, 2},
      {"records before the window are not narrated", true, 3, 1, 0},
      {"without the fold: the summary alone", false, 0, 2, 0},
  };
  for (const auto& c : cases) {
    EngineRig rig(c.engine);
    if (c.engine) {
      for (int i = 0; i < c.es_before; ++i) rig.emit("L0", "b0");
    }
    const uint64_t before = rig.chain().last_seq();
    uint64_t hops = 99;
    auto lines = narrate(
        rig,
        [&] {
          rig.append_foreign(c.foreign);
          for (int i = 0; i < c.es_inside; ++i) rig.emit("L1", "b1");
        },
        &hops);
    const uint64_t after = rig.chain().last_seq();
    std::vector<std::string> want;
    for (int i = 0; i < c.es_inside; ++i)
      want.push_back(fmt::format("[engine] ES belt b1: PACKAGE #{} placed from loop L1", i));
    if (after > before) want.push_back(summary(before, after, static_cast<uint64_t>(c.es_inside)));
    EXPECT_EQ(lines, want) << c.name;
    EXPECT_EQ(hops, static_cast<uint64_t>(c.es_inside)) << c.name;
  }
}

// The window is read on from its mark: the lines before it are not read
// again (damage there does not silence it), and narrating forces nothing
// to disk.
TEST(EsNarrationWindow, ReadsOnlyTheLinesAfterTheWindowOpened) {
  EngineRig rig;
  rig.append_foreign(5);
  ASSERT_TRUE(rig.chain().with_log([](core::ChainLog& log) { return core::flush_chain(log).ok(); }).value_or(false));
  const uint64_t durable = rig.chain().with_log([](core::ChainLog& log) { return log.durable_seq(); }).value();
  const std::filesystem::path path = rig.chain().with_log([](core::ChainLog& log) { return log.path(); }).value();
  auto lines = narrate(rig, [&] {
    {  // a byte of the first line overwritten in place: a full read would stop there
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(0);
      file.put('#');
    }
    rig.emit("L1", "b1");
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"[engine] ES belt b1: PACKAGE #0 placed from loop L1", summary(5, 6, 1)}));
  EXPECT_EQ(rig.chain().with_log([](core::ChainLog& log) { return log.durable_seq(); }).value(), durable);
}

// A whole frame: the fire of step 19 lies inside the window of the same
// frame; the belt's advance in the next frame (step 10) lies before it.
TEST(EsNarrationFrame, TheFramesFireIsNarratedPerTile) {
  EngineRig rig(false);
  rig.w.spawn(pc::NodeId{"L1"}, pc::NodeKindTag{Kind::Loop}, pc::GridPos{0, 0}, pc::GridSize{1, 1},
              pc::TriggerConfig{pc::trigger::Timer{1000, "tick"}}, pc::TriggerEnabled{true});
  rig.place("b1", Kind::Belt, 1, 0);
  rig.place("b2", Kind::Belt, 2, 0);
  rig.state().topology_seen.reset();
  es_drive_frame(rig.w, DriveLinks{});  // opens the fold
  rig.w.init_resource<runtime::wires::TriggerFired>().entries.push_back({"L1", std::nullopt, true});
  rig.log.clear();
  es_drive_frame(rig.w, DriveLinks{});
  const auto fired = std::find(rig.log.begin(), rig.log.end(), "[engine] ES belt b1: PACKAGE #0 placed from loop L1");
  ASSERT_NE(fired, rig.log.end());
  ASSERT_NE(std::next(fired), rig.log.end());
  EXPECT_NE(std::next(fired)->find("; 1 were ES hops named per-tile above"), std::string::npos) << *std::next(fired);
  rig.log.clear();
  es_drive_frame(rig.w, DriveLinks{});
  for (const auto& line : rig.log) EXPECT_EQ(line.find("chain event(s) appended"), std::string::npos) << line;
}

TEST(EsNarrationChestSeals, AnnouncedWhenTheInventoryPassesItsLargestCount) {
  // One step per frame: the change made before the frame, and the
  // inventory the frame announces (0: no line).
  enum class Op { Seal, Unload, SealTwice, Nothing };
  struct Step {
    Op op;
    uint64_t announced;
  };
  const Step steps[] = {
      {Op::Seal, 1}, {Op::Seal, 2},      {Op::Nothing, 0}, {Op::Seal, 3},   {Op::Unload, 0},    {Op::Seal, 0},
      {Op::Seal, 4}, {Op::SealTwice, 6}, {Op::Unload, 0},  {Op::Unload, 0}, {Op::SealTwice, 0}, {Op::Seal, 7},
  };
  EngineRig rig;
  rig.place("c2", Kind::Chest, 5, 5);
  FrameCtx f{rig.w, rig.state(), tile_census(rig.w), {}, CellIndex()};
  count_census_kinds(f.s, f.census);
  for (size_t i = 0; i < std::size(steps); ++i) {
    switch (steps[i].op) {
      case Op::Seal:
        rig.seal("c2");
        break;
      case Op::SealTwice:
        rig.seal("c2");
        rig.seal("c2");
        break;
      case Op::Unload:
        rig.unload("c2");
        break;
      case Op::Nothing:
        break;
    }
    rig.log.clear();
    step_chest_seals(f);
    std::vector<std::string> want;
    if (steps[i].announced > 0) {
      want.push_back(
          fmt::format("[engine] ES chest c2: ARTIFACT SEALED (inventory={}, seal-record journaled "
                      "alongside — the two observables of one event)",
                      steps[i].announced));
    }
    EXPECT_EQ(rig.log, want) << "step " << i;
  }
}

TEST(EsNarrationChestSeals, OnlyPlacedChestsAndOnlyWithTheFold) {
  {
    EngineRig rig;
    ecs::Entity away = rig.place("c9", Kind::Chest);
    rig.w.insert(away, pc::Unplaced{"root"});
    rig.place("c1", Kind::Chest, 3, 0);
    rig.seal("c9");
    rig.seal("c1");
    FrameCtx f{rig.w, rig.state(), tile_census(rig.w), {}, CellIndex()};
    count_census_kinds(f.s, f.census);
    rig.log.clear();
    step_chest_seals(f);
    ASSERT_EQ(rig.log.size(), 1u);
    EXPECT_NE(rig.log[0].find("ES chest c1: ARTIFACT SEALED (inventory=1,"), std::string::npos);
  }
  {
    EngineRig rig(false);
    rig.place("c1", Kind::Chest);
    FrameCtx f{rig.w, rig.state(), tile_census(rig.w), {}, CellIndex()};
    count_census_kinds(f.s, f.census);
    step_chest_seals(f);
    EXPECT_TRUE(rig.log.empty());
    EXPECT_TRUE(rig.state().chest_counts.empty());
  }
}

}  // namespace
}  // namespace vumo::engine::es
