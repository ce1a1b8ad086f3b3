#include "vumo/engine/es/es_drive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/core/es/saved_fold.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/runtime/api/board_requests.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::es {
namespace {

namespace fs = std::filesystem;
namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;
using Dir = pc::Direction;
using runtime::api::ApiLoopFireReply;

// A world with a chain in a temporary folder, a log that keeps its lines and
// the drive's frame run by hand.
class DriveRig {
 public:
  explicit DriveRig(bool with_chain = true) {
    dir_ = std::filesystem::temp_directory_path() /
           ("es_drive_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    if (with_chain) w.insert_resource(board::open_board_chain(dir_ / "events.jsonl").value());
    w.insert_resource(EngineLog{[this](LogLevel, std::string_view line) { log.emplace_back(line); }});
    auto [tx, rx] = base::make_channel<runtime::api::ApiLoopFireRequest>();
    fire_tx.emplace(std::move(tx));
    w.insert_resource(runtime::api::ApiLoopFireRx{std::move(rx)});
    w.insert_resource(board::PendingChainWarnings{});
  }
  ~DriveRig() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  ecs::Entity place(const std::string& id, Kind kind, int32_t x, int32_t y, std::optional<Dir> facing = std::nullopt,
                    int32_t width = 1, int32_t height = 1) {
    ecs::Entity e = w.spawn(pc::NodeId{id}, pc::NodeKindTag{kind}, pc::GridPos{x, y}, pc::GridSize{width, height});
    if (facing) w.insert(e, pc::Orientation{*facing});
    return e;
  }
  ecs::Entity loop(const std::string& id, int32_t x, int32_t y, bool enabled = true, std::string payload = "tick") {
    ecs::Entity e = place(id, Kind::Loop, x, y);
    w.insert(e, pc::TriggerConfig{pc::trigger::Timer{1000, std::move(payload)}}, pc::TriggerEnabled{enabled});
    return e;
  }
  void fire(const std::string& loop_id) {
    w.init_resource<runtime::wires::TriggerFired>().entries.push_back({loop_id, std::nullopt, true});
  }

  // Runs one frame; returns the lines it logged.
  std::vector<std::string> frame() {
    const size_t before = log.size();
    es_drive_frame(w, links);
    return {log.begin() + static_cast<ptrdiff_t>(before), log.end()};
  }
  // The same as the schedule runs it: the frame's writes carry a tick of
  // their own, and later changes a newer one.
  std::vector<std::string> scheduled_frame() {
    const ecs::Tick this_run = w.increment_change_tick();
    w.set_last_run(last_run_);
    auto lines = frame();
    w.set_last_run(0);
    last_run_ = this_run;
    w.increment_change_tick();
    return lines;
  }
  base::ReplyReceiver<ApiLoopFireReply> api_fire(const std::string& loop_id, std::optional<std::string> caller = {},
                                                 bool gate = false) {
    auto [reply_tx, reply_rx] = base::make_reply<ApiLoopFireReply>();
    runtime::api::ApiLoopFireRequest req{loop_id, std::move(caller), std::nullopt, std::move(reply_tx)};
    req.caller_kind = runtime::principals::PrincipalKind::kAgent;
    req.gate = gate;
    (void)fire_tx->send(std::move(req));
    return std::move(reply_rx);
  }
  core::es::EsEngine& engine() { return *w.get_resource<DriveState>()->engine; }
  DriveState& state() { return *w.get_resource<DriveState>(); }
  const std::filesystem::path& dir() const { return dir_; }

  ecs::World w;
  DriveLinks links;
  std::vector<std::string> log;
  std::optional<base::Sender<runtime::api::ApiLoopFireRequest>> fire_tx;

 private:
  ecs::Tick last_run_ = 0;
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
};

size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&part](const std::string& l) { return l.find(part) != std::string::npos; }));
}

std::optional<ApiLoopFireReply> answer(base::ReplyReceiver<ApiLoopFireReply>& rx) {
  ApiLoopFireReply got;
  if (rx.try_take(&got) != base::ReplyStatus::kValue) return std::nullopt;
  return got;
}

TEST(EsDriveClock, SixtyFourFramesAreOneSecond) {
  uint64_t remainder = 0, total = 0;
  for (int i = 0; i < 64; ++i) {
    const uint64_t d = clock_delta(remainder);
    EXPECT_TRUE(d == 15 || d == 16) << d;
    total += d;
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(remainder, 0u);
}

TEST(EsDriveClock, TheEngineClockFollowsTheFrames) {
  DriveRig rig;
  rig.frame();
  const uint64_t start = core::es::es_engine_now_ms(rig.engine());
  for (int i = 1; i < 64; ++i) rig.frame();
  EXPECT_EQ(core::es::es_engine_now_ms(rig.engine()) - start + 15, 1000u);  // the first frame's step was before `start`
}

TEST(EsDriveFrame, FirstFrameOpensTheFoldAndCutsOnce) {
  DriveRig rig;
  auto first = rig.frame();
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0], "[engine] ES drive: system entered (first tick)");
  EXPECT_EQ(count_with(first, "ES world fold OPEN"), 1u);
  EXPECT_EQ(count_with(first,
                       "[engine] THE V2 CUT: 0 package(s) redistributed onto tiles,"
                       "                      0 to the floor"),
            1u);
  auto second = rig.frame();
  EXPECT_EQ(count_with(second, "system entered"), 0u);
  EXPECT_EQ(count_with(second, "V2 CUT"), 0u);
  EXPECT_EQ(count_with(second, "OPEN"), 0u);
}

TEST(EsDriveFrame, WithoutAChainOneWarningAndNothingElse) {
  DriveRig rig(false);
  rig.loop("L", 0, 0);
  rig.fire("L");
  std::vector<std::string> all;
  for (int i = 0; i < 5; ++i) {
    auto lines = rig.frame();
    all.insert(all.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(count_with(all, "ES DRIVE DISABLED: NO CHAIN HANDLE"), 1u);
  EXPECT_EQ(all.size(), 2u);  // entered, disabled
  EXPECT_FALSE(rig.state().engine.has_value());
  // Nothing piles up and no API caller is left waiting.
  EXPECT_TRUE(rig.w.get_resource<runtime::wires::TriggerFired>()->entries.empty());
  auto rx = rig.api_fire("L");
  rig.frame();
  auto got = answer(rx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<ApiLoopFireReply::NotFired>(got->outcome).reason,
            "FIRED but the world fold is not open — the fire was DROPPED");
}

TEST(EsDriveCensus, PlacedNodesWithTheirKindsAndSizes) {
  ecs::World w;
  auto spawn = [&w](const char* id, Kind k) { return w.spawn(pc::NodeId{id}, pc::NodeKindTag{k}, pc::GridPos{1, 2}); };
  spawn("belt", Kind::Belt);
  spawn("floor", Kind::FloorItem);
  spawn("endpoint", Kind::Endpoint);
  w.insert(spawn("big", Kind::Chest), pc::GridSize{3, 2});
  w.insert(spawn("gone", Kind::Loader), pc::Unplaced{"root"});
  auto census = tile_census(w);
  ASSERT_EQ(census.size(), 4u);
  struct Want {
    const char* id;
    EsTileKind kind;
    int32_t width, height;
  };
  const Want want[] = {{"belt", EsTileKind::Belt, 1, 1},
                       {"floor", EsTileKind::Other, 1, 1},
                       {"endpoint", EsTileKind::Other, 1, 1},
                       {"big", EsTileKind::Chest, 3, 2}};
  for (size_t i = 0; i < census.size(); ++i) {
    EXPECT_EQ(census[i].id, want[i].id);
    EXPECT_EQ(census[i].kind, want[i].kind) << want[i].id;
    EXPECT_EQ(census[i].width, want[i].width) << want[i].id;
    EXPECT_EQ(census[i].height, want[i].height) << want[i].id;
  }
}

// Frames after which only cells changed move the tiles in the census (and
// its grid) where they stand; the census and the grid are then those a new
// census gives, and the frames do what frames that take it every time do.
TEST(EsDriveCensus, TilesThatOnlyMovedTakeTheirNewCells) {
  DriveRig every, scheduled;
  for (DriveRig* rig : {&every, &scheduled}) {
    rig->loop("L1", 0, 0);
    rig->place("b1", Kind::Belt, 1, 0);
    rig->place("b2", Kind::Belt, 2, 0);
    rig->place("j1", Kind::Loader, 3, 0);
    rig->place("c1", Kind::Chest, 4, 0, std::nullopt, 2, 2);
    rig->place("a1", Kind::Agent, 9, 9, std::nullopt, 2, 2);
    ecs::Entity tray = rig->place("a2", Kind::Agent, 20, 20);
    rig->w.insert(tray, pc::Unplaced{"root"});
  }
  auto node = [](DriveRig& rig, const char* id) {
    for (auto [e, nid] : rig.w.view<const pc::NodeId>())
      if (nid.value == id) return e;
    return ecs::Entity{};
  };
  auto move = [&](const char* id, int32_t x, int32_t y) {
    return [=](DriveRig& r) { r.w.insert(node(r, id), pc::GridPos{x, y}); };
  };
  auto cells = [](const std::vector<EsTile>& census) {
    std::vector<std::string> out;
    for (const auto& t : census) out.push_back(t.id + "@" + std::to_string(t.x) + "," + std::to_string(t.y));
    return out;
  };
  auto grid_cells = [](const std::vector<core::es::GridTile>& grid) {
    std::vector<std::string> out;
    for (const auto& t : grid) out.push_back(t.id + "@" + std::to_string(t.x) + "," + std::to_string(t.y));
    return out;
  };
  const struct {
    const char* what;
    std::function<void(DriveRig&)> act;
  } steps[] = {
      {"the first frame", [](DriveRig& r) { r.fire("L1"); }},
      {"an agent moved beside the loader", move("a1", 3, 1)},
      {"a belt moved out of the line", move("b2", 7, 7)},
      {"the belt moved back", move("b2", 2, 0)},
      {"an unplaced agent moved", move("a2", 5, 5)},
      {"two tiles moved in one frame",
       [&](DriveRig& r) {
         move("c1", 4, 1)(r);
         r.w.get_mut<pc::GridPos>(node(r, "a1"))->y = 12;
       }},
      {"moved and a size changed",
       [&](DriveRig& r) {
         move("b1", 1, 0)(r);
         r.w.insert(node(r, "c1"), pc::GridSize{3, 3});
       }},
      {"a tile placed after moves", [&](DriveRig& r) { r.place("b3", Kind::Belt, 1, 1); }},
      {"the new tile moved", move("b3", 8, 8)},
  };
  for (const auto& step : steps) {
    for (DriveRig* rig : {&every, &scheduled}) step.act(*rig);
    for (int i = 0; i < 3; ++i) {
      const auto want = every.frame();
      EXPECT_EQ(scheduled.scheduled_frame(), want) << step.what << " frame " << i;
      const auto fresh = tile_census(scheduled.w);
      EXPECT_EQ(cells(scheduled.state().census), cells(fresh)) << step.what;
      if (!scheduled.state().grid.empty()) {
        EXPECT_EQ(grid_cells(scheduled.state().grid), grid_cells(grid_tiles(fresh))) << step.what;
      }
    }
  }
}

// The census of a quiet board is taken once and kept; a node moved, placed
// or unplaced has it taken again. Either way the frames do what frames that
// take it every time do.
TEST(EsDriveCensus, TakenAgainOnlyWhenANodeChanged) {
  DriveRig every, scheduled;
  for (DriveRig* rig : {&every, &scheduled}) {
    rig->loop("L1", 0, 0);
    rig->place("b1", Kind::Belt, 1, 0);
    rig->place("b2", Kind::Belt, 2, 0);
    rig->place("j1", Kind::Loader, 3, 0);
    rig->place("c1", Kind::Chest, 4, 0, std::nullopt, 2, 2);
  }
  auto census_ids = [](const std::vector<EsTile>& census) {
    std::vector<std::string> out;
    for (const auto& t : census) out.push_back(t.id + "@" + std::to_string(t.x) + "," + std::to_string(t.y));
    return out;
  };
  auto node = [](DriveRig& rig, const char* id) {
    for (auto [e, nid] : rig.w.view<const pc::NodeId>())
      if (nid.value == id) return e;
    return ecs::Entity{};
  };
  struct Step {
    const char* what;
    std::function<void(DriveRig&)> act;
    int frames;
    uint64_t taken;  // censuses taken by the scheduled rig over the step
  };
  const std::vector<Step> steps = {
      {"the first frame", [](DriveRig&) {}, 1, 1},
      {"a timer line at work", [](DriveRig& r) { r.fire("L1"); }, 8, 0},
      {"the chest moved", [&](DriveRig& r) { r.w.get_mut<pc::GridPos>(node(r, "c1"))->y = 9; }, 1, 1},
      {"quiet again", [](DriveRig& r) { r.fire("L1"); }, 8, 0},
      {"a belt placed", [](DriveRig& r) { r.place("b3", Kind::Belt, 1, 1); }, 1, 1},
      {"a belt unplaced", [&](DriveRig& r) { r.w.insert(node(r, "b3"), pc::Unplaced{"root"}); }, 1, 1},
      {"a node gone", [&](DriveRig& r) { r.w.despawn(node(r, "b3")); }, 1, 1},
      {"quiet at last", [](DriveRig&) {}, 4, 0},
  };
  auto taken = [&] {
    const auto* s = scheduled.w.get_resource<DriveState>();
    return s != nullptr ? s->censuses_taken : 0;
  };
  for (const auto& step : steps) {
    const uint64_t before = taken();
    for (DriveRig* rig : {&every, &scheduled}) step.act(*rig);
    for (int i = 0; i < step.frames; ++i) {
      const auto want = every.frame();
      EXPECT_EQ(scheduled.scheduled_frame(), want) << step.what << " frame " << i;
      EXPECT_EQ(census_ids(scheduled.state().census), census_ids(tile_census(scheduled.w))) << step.what;
    }
    EXPECT_EQ(taken() - before, step.taken) << step.what;
  }
  auto ids = [](DriveRig& rig) {
    std::vector<std::string> out;
    for (const auto& a : core::es::chest_inventory(rig.engine(), "c1")) out.push_back(a.item_id);
    return out;
  };
  EXPECT_FALSE(ids(every).empty());
  EXPECT_EQ(ids(scheduled), ids(every));
}

TEST(EsDriveBeltChoice, TheFacingSideWinsThenAnyTouchingBelt) {
  const EsTile loop{"L", 5, 5, 1, 1, EsTileKind::Loop, {}};
  auto belt = [](const char* id, int32_t x, int32_t y) { return EsTile{id, x, y, 1, 1, EsTileKind::Belt, {}}; };
  struct Case {
    const char* what;
    Dir facing;
    std::vector<EsTile> belts;
    std::optional<std::string> want;
  } cases[] = {
      {"right wins over an earlier left", Dir::Right, {belt("left", 4, 5), belt("right", 6, 5)}, "right"},
      {"facing up takes the belt above", Dir::Up, {belt("below", 5, 6), belt("above", 5, 4)}, "above"},
      {"no belt on the facing side: the first touching", Dir::Up, {belt("left", 4, 5), belt("below", 5, 6)}, "left"},
      {"a diagonal belt does not touch", Dir::Right, {belt("diag", 6, 6)}, std::nullopt},
      {"two cells away does not touch", Dir::Right, {belt("far", 7, 5)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_touching_belt(loop, c.facing, c.belts), c.want) << c.what;
  // A 2x2 loop touches a belt beside its second row.
  const EsTile wide{"W", 0, 0, 2, 2, EsTileKind::Loop, {}};
  EXPECT_EQ(choose_touching_belt(wide, Dir::Right, {belt("b", 2, 1)}), "b");
}

TEST(EsDriveFires, ATimerLineFillsItsChestInTickOrder) {
  DriveRig rig;
  rig.loop("L1", 0, 0);
  rig.place("b1", Kind::Belt, 1, 0);
  rig.place("b2", Kind::Belt, 2, 0);
  rig.place("j1", Kind::Loader, 3, 0);
  rig.place("c1", Kind::Chest, 4, 0, std::nullopt, 2, 2);
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 0) rig.fire("L1");
    rig.frame();
  }
  auto inventory = core::es::chest_inventory(rig.engine(), "c1");
  ASSERT_GE(inventory.size(), 5u);
  for (size_t i = 0; i < inventory.size(); ++i) EXPECT_EQ(inventory[i].item_id, "L1-tick-" + std::to_string(i + 1));
  EXPECT_EQ(count_with(rig.log, "ES loop L1 -> belt b1: FIRED manually — a package was placed on the belt"),
            inventory.size() + core::es::belt_contents(rig.engine(), "b1").size() +
                core::es::belt_contents(rig.engine(), "b2").size() +
                (core::es::loader_holding(rig.engine(), "j1") ? 1 : 0));
}

void timer_line(DriveRig& rig) {
  rig.loop("L1", 0, 0);
  rig.place("b1", Kind::Belt, 1, 0);
  rig.place("b2", Kind::Belt, 2, 0);
  rig.place("j1", Kind::Loader, 3, 0);
  rig.place("c1", Kind::Chest, 4, 0, std::nullopt, 2, 2);
}

void run_fired(DriveRig& rig, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (i % 4 == 0) rig.fire("L1");
    rig.frame();
  }
}

// A checkpoint of the world, on the frame thread or through the snapshot
// writer, saves the fold beside the snapshot; a world started again over
// those files opens the fold from it, folds only the chain's lines after it
// and has the state a fold from the first line gives, then goes on from
// there.
TEST(EsDriveFrame, ACheckpointSavesTheFoldAndAStartOpensFromIt) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "through the writer" : "on the frame thread");
    DriveRig first;
    auto& snap = first.w.insert_resource(board::EngineSnapshot{{}, first.dir() / "snapshot.toml"});
    if (threaded)
      first.w.insert_resource(board::SnapshotWriterRes{
          std::make_shared<board::SnapshotWriter>([](LogLevel, std::string_view) {}, std::chrono::milliseconds(0))});
    timer_line(first);
    run_fired(first, 24);
    board::checkpoint_board(first.w, first.w.get_resource<board::Chain>(), snap, /*wait=*/true);
    const fs::path saved_file = first.dir() / "snapshot.es_fold.json";
    auto saved = core::es::decode_saved_fold(*core::read_text_file(saved_file));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->seq, snap.board.last_seq) << "the fold stands for the chain the checkpoint stamped";
    run_fired(first, 24);  // lines the next start folds
    first.w.get_resource<board::Chain>()->with_log([](core::ChainLog& c) { return core::flush_chain(c).ok(); });
    const size_t chest_before = core::es::chest_inventory(first.engine(), "c1").size();

    DriveRig again(false);
    for (const char* name : {"events.jsonl", "snapshot.es_fold.json"})
      fs::copy_file(first.dir() / name, again.dir() / name);
    vumo::testing::TempDir full_dir;
    fs::copy_file(first.dir() / "events.jsonl", full_dir.path() / "events.jsonl");
    again.w.insert_resource(board::open_board_chain(again.dir() / "events.jsonl").value());
    again.w.insert_resource(board::EngineSnapshot{{}, again.dir() / "snapshot.toml"});
    timer_line(again);
    const auto lines = again.frame();
    const std::string opened =
        "[engine] ES world fold OPEN from the checkpoint at seq " + std::to_string(saved->seq) + " — ";
    ASSERT_EQ(count_with(lines, opened), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(count_with(lines, " line(s) folded"), 1u);
    EXPECT_EQ(count_with(lines, opened + "0 line(s)"), 0u) << "the lines after the checkpoint are folded";
    EXPECT_EQ(count_with(lines, "is NOT used"), 0u);

    auto full = core::es::open_world_fold(board::open_board_chain(full_dir.path() / "events.jsonl").value().link(),
                                          base::Log::discard());
    ASSERT_TRUE(full.ok());
    EXPECT_TRUE(again.engine().folded() == full->folded());

    run_fired(again, 24);
    const auto chest = core::es::chest_inventory(again.engine(), "c1");
    ASSERT_GT(chest.size(), chest_before);
    for (size_t i = 0; i < chest.size(); ++i) EXPECT_EQ(chest[i].item_id, "L1-tick-" + std::to_string(i + 1));
  }
}

TEST(EsDriveFires, PauseMirroringLogsOnTransitionsOnly) {
  DriveRig rig;
  ecs::Entity l = rig.loop("L2", 0, 0, false);
  rig.place("b", Kind::Belt, 1, 0);
  std::vector<std::string> all;
  for (int i = 0; i < 3; ++i) {
    auto lines = rig.frame();
    all.insert(all.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(count_with(all, "[engine] ES loop L2: PAUSED — no packages will be produced"), 1u);
  rig.fire("L2");
  rig.w.init_resource<runtime::wires::TriggerFired>().entries.back().manual = false;  // a timer's attempt
  auto timed = rig.frame();
  EXPECT_EQ(count_with(timed, "the Loop is PAUSED — nothing was emitted"), 1u);
  rig.fire("L2");  // an operator's fire forces
  EXPECT_EQ(count_with(rig.frame(), "a package was placed"), 1u);
  rig.w.despawn(l);
  EXPECT_EQ(count_with(rig.frame(), "[engine] ES loop L2: RESUMED — production continues"), 1u);
  EXPECT_EQ(count_with(rig.frame(), "RESUMED"), 0u);
}

TEST(EsDriveFires, UnplacedAndBeltlessLoopsProduceNothing) {
  DriveRig rig;
  rig.loop("L4", 0, 0);
  ecs::Entity gone = rig.loop("L9", 5, 5);
  rig.w.insert(gone, pc::Unplaced{"root"});
  rig.frame();
  rig.fire("L4");
  rig.fire("L9");
  auto lines = rig.frame();
  EXPECT_EQ(count_with(lines, "[engine] ES loop L4: FIRED but NO BELT TOUCHES IT"), 1u);
  EXPECT_EQ(count_with(lines, "[engine] ES loop L9: FIRED but it is not on the ground"), 1u);
}

TEST(EsDriveApiFires, EachAnswerWaitsForTheFire) {
  DriveRig rig;
  rig.loop("L2", 0, 5, false);
  rig.place("b20", Kind::Belt, 1, 5);
  rig.loop("L3", 0, 0);
  rig.place("b3", Kind::Belt, 1, 0);
  rig.loop("L4", 10, 10);
  rig.frame();
  struct Case {
    const char* what;
    std::string loop;
    std::variant<std::monostate, ApiLoopFireReply::Fired, ApiLoopFireReply::NoSuchLoop, ApiLoopFireReply::Denied,
                 ApiLoopFireReply::NotFired>
        kind;
    std::string text;
  } cases[] = {
      {"an unknown id", "nope", ApiLoopFireReply::NoSuchLoop{}, ""},
      {"a belt is no loop", "b3", ApiLoopFireReply::NoSuchLoop{}, ""},
      {"paused without a principal", "L2", ApiLoopFireReply::Denied{}, "loop L2 is PAUSED; forcing it requires"},
      {"no belt", "L4", ApiLoopFireReply::NotFired{}, "FIRED but NO BELT TOUCHES IT"},
      {"first fire onto b3", "L3", ApiLoopFireReply::Fired{}, ""},
  };
  for (const auto& c : cases) {
    auto rx = rig.api_fire(c.loop);
    rig.frame();
    auto got = answer(rx);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->outcome.index() + 1, c.kind.index()) << c.what;
    if (const auto* d = std::get_if<ApiLoopFireReply::Denied>(&got->outcome)) {
      EXPECT_EQ(d->reason.rfind(c.text, 0), 0u) << d->reason;
    }
    if (const auto* n = std::get_if<ApiLoopFireReply::NotFired>(&got->outcome)) {
      EXPECT_EQ(n->reason.rfind(c.text, 0), 0u) << n->reason;
    }
  }
  // b3 ends the line and holds its package: the next fire has nowhere to go.
  auto rx = rig.api_fire("L3");
  rig.frame();
  auto got = answer(rx);
  ASSERT_TRUE(got.has_value());
  const auto* full = std::get_if<ApiLoopFireReply::NotFired>(&got->outcome);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(
      full->reason,
      "FIRED manually but NOTHING was emitted — the belt is FULL (backpressure); drain or widen the belt and fire "
      "again");
}

// In the engine the answers wait for the frame's commit; a fire whose records
// did not reach the disk is not acknowledged.
TEST(EsDriveApiFires, AFiredAnswerWaitsForTheFramesCommit) {
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved" : "not saved");
    DriveRig rig;
    rig.loop("L", 0, 0);
    rig.place("b", Kind::Belt, 1, 0);
    rig.w.insert_resource(runtime::wires::FrameReplies{});
    rig.frame();
    auto fired = rig.api_fire("L");
    auto ghost = rig.api_fire("nope");
    rig.frame();
    EXPECT_FALSE(answer(fired).has_value());
    auto& held = rig.w.get_resource<runtime::wires::FrameReplies>()->held;
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.claims(), 1u);
    held.release(saved);
    auto got = answer(fired);
    ASSERT_TRUE(got.has_value());
    if (saved) {
      EXPECT_TRUE(std::holds_alternative<ApiLoopFireReply::Fired>(got->outcome));
    } else {
      EXPECT_TRUE(std::holds_alternative<ApiLoopFireReply::NotSaved>(got->outcome));
    }
    auto unknown = answer(ghost);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(std::holds_alternative<ApiLoopFireReply::NoSuchLoop>(unknown->outcome));
  }
}

TEST(EsDriveApiFires, TheGateAsksTheWireGraph) {
  DriveRig rig;
  rig.loop("L", 0, 0, false);
  rig.place("b", Kind::Belt, 1, 0);
  rig.frame();
  // No board snapshot: every gated fire is refused.
  auto rx = rig.api_fire("L", "agent-1", true);
  rig.frame();
  auto got = answer(rx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<ApiLoopFireReply::Denied>(got->outcome).reason, "wire graph unavailable — cannot gate the fire");

  rig.w.insert_resource(board::EngineSnapshot{});
  std::vector<std::string> asked;
  rig.links.wired_loops = [&asked](const core::GridSnapshot&, std::string_view node) {
    asked.emplace_back(node);
    return node == "agent-1" ? std::vector<std::string>{"A", "L"} : std::vector<std::string>{};
  };
  auto refused = rig.api_fire("L", "agent-2", true);
  auto ungated = rig.api_fire("L", "agent-2", false);
  auto wired = rig.api_fire("L", "agent-1", true);
  auto lines = rig.frame();
  EXPECT_EQ(asked, (std::vector<std::string>{"agent-2", "agent-1"}));
  EXPECT_EQ(std::get<ApiLoopFireReply::Denied>(answer(refused)->outcome).reason,
            "no fire-wire to loop L: draw caller->Loop to grant the right to fire (the wire is the authority; no wire, "
            "no fire)");
  // A principal may bypass the pause; the first fire places, the second finds b full.
  EXPECT_TRUE(std::holds_alternative<ApiLoopFireReply::Fired>(answer(ungated)->outcome));
  EXPECT_TRUE(std::holds_alternative<ApiLoopFireReply::NotFired>(answer(wired)->outcome));
  EXPECT_EQ(
      count_with(lines, "[engine] ES loop L: API fire by Agent agent-2 (manual, payload: config, PAUSE BYPASSED)"), 1u);
}

TEST(EsDriveScriptFires, QueuedForcedWithTheirPayload) {
  DriveRig rig;
  rig.loop("L", 0, 0, false, "configured");
  rig.place("b", Kind::Belt, 1, 0);
  rig.frame();
  rig.links.take_script_fires = [](ecs::World&) {
    return std::vector<ScriptFire>{{"s1", "L", std::string("carried")}};
  };
  auto lines = rig.frame();
  EXPECT_EQ(count_with(lines, "[engine] ES loop L: script s1 FIRED it (manual, payload: carried)"), 1u);
  auto contents = core::es::belt_contents(rig.engine(), "b");
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0].envelope.payload, "carried");
}

TEST(EsDriveBelts, AdvanceNotesAndJam) {
  DriveRig rig;
  rig.loop("L", 0, 0);
  rig.place("a", Kind::Belt, 1, 0);
  rig.place("z", Kind::Belt, 2, 0);  // the end of the line
  rig.loop("K", 0, 3);
  rig.place("k1", Kind::Belt, 1, 3);
  rig.place("k2", Kind::Belt, 2, 3, Dir::Left);
  rig.frame();
  rig.fire("L");
  rig.fire("K");
  std::vector<std::string> all;
  for (int i = 0; i < 4; ++i) {
    auto lines = rig.frame();
    all.insert(all.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(core::es::belt_available_count(rig.engine(), "z"), 1u);
  EXPECT_EQ(core::es::belt_available_count(rig.engine(), "k1"), 1u);
  EXPECT_EQ(count_with(all,
                       "[engine] ES belt z: END OF LINE — holding, awaiting a taker                          "
                       "(healthy terminus, not a jam)"),
            1u);
  EXPECT_EQ(count_with(all,
                       "[engine] ES belt k1: JAM — facing a belt that faces back;                          "
                       "nothing can move until one of them is rotated"),
            1u);
  // A belt that passes its package on gets no note (its fire is narrated).
  EXPECT_EQ(count_with(all, "ES belt a: END OF LINE") + count_with(all, "ES belt a: JAM"), 0u);
}

TEST(EsDriveBelts, CapacityIsTheStraightRunButAtLeastEight) {
  for (int run : {1, 3, 9, 12}) {
    std::vector<EsTile> tiles;
    for (int i = 0; i < run; ++i) tiles.push_back({"b" + std::to_string(i), i, 0, 1, 1, EsTileKind::Belt, {}});
    EXPECT_EQ(belt_capacity("b0", grid_tiles(tiles)), static_cast<uint64_t>(std::max(run, 8))) << run;
  }
}

TEST(EsDriveBelts, ARemovedBeltDropsItsCargoAsFloorItems) {
  DriveRig rig;
  rig.loop("L", 0, 0);
  ecs::Entity b = rig.place("b", Kind::Belt, 1, 0, Dir::Down);
  rig.frame();
  rig.fire("L");
  rig.frame();
  rig.w.despawn(b);
  auto lines = rig.frame();
  EXPECT_EQ(count_with(lines,
                       "[engine] ES belt b: tile removed with 1 package(s)                              "
                       "aboard — cargo dropped to the FLOOR at (1, 0), intact"),
            1u);
  ASSERT_EQ(rig.state().floor_entities.size(), 1u);
  const ecs::Entity item = rig.state().floor_entities.begin()->second;
  EXPECT_EQ(rig.w.get<pc::NodeKindTag>(item)->value, Kind::FloorItem);
  EXPECT_EQ(*rig.w.get<pc::GridPos>(item), (pc::GridPos{1, 0}));
  EXPECT_EQ(rig.w.get<pc::NodeName>(item)->value, "floor L-tick-1");
  // A belt placed again over the litter adopts it, and the entity goes.
  rig.place("b2", Kind::Belt, 1, 0, Dir::Down);
  auto again = rig.frame();
  EXPECT_EQ(count_with(again, "[engine] ES belt b2: placed over litter — 1 package(s)"), 1u);
  rig.frame();
  EXPECT_TRUE(rig.state().floor_entities.empty());
  EXPECT_FALSE(rig.w.alive(item));
}

TEST(EsDriveLoaders, SideViewsAndTheBelowRule) {
  const EsTile loader{"j", 0, 2, 1, 1, EsTileKind::Loader, {}};
  struct Case {
    core::es::GridTile n;
    bool below;
  } cases[] = {
      {{"agent", 0, 0, 1, 2, core::es::TileRole::Agent}, true},   // its bottom edge is the loader's row
      {{"agent", 0, 0, 1, 3, core::es::TileRole::Agent}, false},  // the loader stands beside its last row
      {{"lab", 1, 2, 1, 1, core::es::TileRole::Lab}, false},
      {{"lab", 0, 1, 1, 1, core::es::TileRole::Lab}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(loader_is_below(loader, c.n), c.below) << c.n.id << " " << c.n.height;

  DriveRig rig;
  rig.frame();
  const SideView none = side_view(rig.engine(), loader, std::nullopt);
  EXPECT_EQ(none.kind, "");
  const SideView table =
      side_view(rig.engine(), loader, core::es::GridTile{"t", 1, 2, 1, 1, core::es::TileRole::Table});
  EXPECT_EQ(table.kind, "table");
  EXPECT_TRUE(table.accepts);
  EXPECT_FALSE(table.gives);
  const SideView chest =
      side_view(rig.engine(), loader, core::es::GridTile{"c", 1, 2, 2, 2, core::es::TileRole::Chest});
  EXPECT_TRUE(chest.accepts);
  EXPECT_FALSE(chest.gives);
  const SideView agent =
      side_view(rig.engine(), loader, core::es::GridTile{"a", 1, 2, 1, 1, core::es::TileRole::Agent});
  EXPECT_FALSE(agent.accepts);
}

TEST(EsDriveLoaders, FloorLiftCellIsBehindTheLoader) {
  const EsTile l{"j", 5, 5, 1, 1, EsTileKind::Loader, {}};
  struct Case {
    Dir facing;
    CellXY want;
  } cases[] = {{Dir::Up, {5, 6}}, {Dir::Down, {5, 4}}, {Dir::Left, {6, 5}}, {Dir::Right, {4, 5}}};
  for (const auto& c : cases) EXPECT_EQ(floor_lift_cell(l, c.facing), c.want) << static_cast<int>(c.facing);
}

TEST(EsDriveLoaders, TakePlaceAndOneStatusLine) {
  DriveRig rig;
  rig.loop("L", 0, 0);
  rig.place("b", Kind::Belt, 1, 0);
  rig.place("j", Kind::Loader, 2, 0);
  rig.place("out", Kind::Belt, 3, 0);
  rig.place("stop", Kind::Chest, 4, 0);  // keeps "out" from being an end of line
  auto first = rig.frame();
  EXPECT_EQ(count_with(first, "[engine] ES jaxo j: hand EMPTY and its input belt has nothing to give"), 1u);
  rig.fire("L");
  rig.frame();  // placed on b
  rig.frame();  // taken by j
  EXPECT_TRUE(core::es::loader_holding(rig.engine(), "j").has_value());
  rig.frame();  // placed on out
  EXPECT_EQ(core::es::belt_available_count(rig.engine(), "out"), 1u);
  rig.fire("L");
  for (int i = 0; i < 3; ++i) rig.frame();  // the second package waits in j's hand
  std::vector<std::string> all;
  for (int i = 0; i < 3; ++i) {
    auto lines = rig.frame();
    all.insert(all.end(), lines.begin(), lines.end());
  }
  EXPECT_TRUE(core::es::loader_holding(rig.engine(), "j").has_value());
  EXPECT_EQ(count_with(rig.log, "ES jaxo j: HOLDING a package and its output belt cannot accept it (full)"), 1u);
  EXPECT_EQ(count_with(all, "ES jaxo j:"), 0u);
}

TEST(EsDriveUnrecognizedFire, ReasonByRecognition) {
  RecognizedLoops loops;
  loops.loops = {"A"};
  loops.diagnoses = {{"B", "no belt beside it"}};
  EXPECT_EQ(unrecognized_fire_reason(loops, "A"), std::nullopt);
  EXPECT_EQ(unrecognized_fire_reason(loops, "B"),
            "FIRED but this Loop is not part of a recognized atom — no belt beside it");
  EXPECT_EQ(unrecognized_fire_reason(loops, "C"),
            "FIRED but this Loop is not part of a recognized atom, and the recognizer holds no diagnosis for it "
            "(recognized atoms: A)");
  EXPECT_EQ(unrecognized_fire_reason(RecognizedLoops{}, "C"),
            "FIRED but this Loop is not part of a recognized atom, and the recognizer holds no diagnosis for it "
            "(recognized atoms: none)");
}

}  // namespace
}  // namespace vumo::engine::es
