// Grid geometry: covering, neighbours, belt walks and loader status lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "es_test_util.hpp"
#include "vumo/core/es/es_geometry.hpp"
#include "vumo/core/es/fold.hpp"

namespace vumo::core::es {
namespace {

using es_test::envelope;
using Ids = std::vector<std::string>;

GridTile belt(std::string id, int32_t x, int32_t y, int32_t w = 1, int32_t h = 1) {
  return GridTile{std::move(id), x, y, w, h, TileRole::Belt};
}
GridTile tile(std::string id, TileRole role, int32_t x, int32_t y, int32_t w = 1, int32_t h = 1) {
  return GridTile{std::move(id), x, y, w, h, role};
}

TEST(EsEngineGeometry, TilesCoverAtLeastOneCell) {
  struct Case {
    GridTile t;
    int32_t cx, cy;
    bool covered;
  };
  const std::vector<Case> cases = {
      {belt("zero", 2, 2, 0, 0), 2, 2, true},
      {belt("zero", 2, 2, 0, 0), 3, 2, false},
      {belt("neg", 2, 2, -4, 1), 2, 2, true},
      {belt("neg", 2, 2, -4, 1), 1, 2, false},
      {belt("wide", 2, 2, 3, 1), 4, 2, true},
      {belt("wide", 2, 2, 3, 1), 5, 2, false},
      {belt("tall", 2, 2, 1, 2), 2, 3, true},
      {belt("tall", 2, 2, 1, 2), 2, 1, false},
      {belt("edge", 2147483647, 0, 5, 1), 2147483647, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_in_node_rect(c.t, c.cx, c.cy), c.covered) << c.t.id << " " << c.cx;
}

TEST(EsEngineGeometry, NeighboursComeFromTheTopLeftCellAndTheEarlierTile) {
  const GridTile loader = tile("ld", TileRole::Other, 5, 5, 3, 1);  // also covers (6,5)
  const std::vector<GridTile> tiles = {loader, belt("first", 6, 5), belt("second", 6, 5),
                                       tile("back", TileRole::Chest, 4, 5)};
  auto right = adjacent_node_in_direction(loader, Direction::Right, tiles);
  ASSERT_TRUE(right.ahead && right.behind);
  EXPECT_EQ(right.ahead->id, "first");
  EXPECT_EQ(right.behind->id, "back");
  auto up = adjacent_node_in_direction(loader, Direction::Up, tiles);
  EXPECT_FALSE(up.ahead || up.behind);
  auto none = adjacent_node_in_direction(loader, Direction::Left, {});
  EXPECT_FALSE(none.ahead || none.behind);
  // Itself large enough to cover the cell ahead, and nothing else there.
  auto own = adjacent_node_in_direction(loader, Direction::Right, {loader});
  EXPECT_FALSE(own.ahead);
}

struct RunCase {
  std::string what;
  std::vector<GridTile> tiles;
  std::string id;
  Ids line;
};

class EsEngineStraightRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(EsEngineStraightRun, IsTheLongerLineHorizontalOnATie) {
  EXPECT_EQ(straight_run_ids(GetParam().id, GetParam().tiles), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEngineStraightRun,
    ::testing::Values(RunCase{"lone", {belt("i", 0, 0)}, "i", {"i"}},
                      RunCase{"two_horizontal_three_vertical",
                              {belt("i", 5, 5), belt("l", 4, 5), belt("r", 6, 5), belt("u", 5, 4), belt("d1", 5, 6),
                               belt("d2", 5, 7)},
                              "i",
                              {"u", "i", "d1", "d2"}},
                      RunCase{"two_and_two",
                              {belt("i", 5, 5), belt("l", 4, 5), belt("r", 6, 5), belt("u", 5, 4), belt("d", 5, 6)},
                              "i",
                              {"l", "i", "r"}},
                      RunCase{"non_belts_end_the_line",
                              {belt("i", 0, 0), tile("ag", TileRole::Agent, 1, 0), belt("far", 2, 0)},
                              "i",
                              {"i"}},
                      // Taken once, a two-cell belt ends the walk on its second cell.
                      RunCase{"a_long_belt_ends_the_walk",
                              {belt("i", 0, 0), belt("long", 1, 0, 2, 1), belt("end", 3, 0)},
                              "i",
                              {"i", "long"}},
                      RunCase{"unknown_id", {belt("i", 0, 0)}, "nope", {}},
                      RunCase{"not_a_belt", {tile("i", TileRole::Chest, 0, 0)}, "i", {}}),
    [](const auto& info) { return info.param.what; });

struct ChainCase {
  std::string what;
  std::vector<GridTile> tiles;
  GridCell reference;
  Ids chain;
};

class EsEngineChainAway : public ::testing::TestWithParam<ChainCase> {};

TEST_P(EsEngineChainAway, WalksAwayFromTheReferenceCell) {
  EXPECT_EQ(chain_away_from_cell("i", GetParam().reference, GetParam().tiles), GetParam().chain);
}

const std::vector<GridTile> kCross = {belt("i", 5, 5),  belt("r1", 6, 5), belt("r2", 7, 5),
                                      belt("l1", 4, 5), belt("d1", 5, 6), belt("u1", 5, 4)};

INSTANTIATE_TEST_SUITE_P(
    Cases, EsEngineChainAway,
    ::testing::Values(ChainCase{"on_its_own_origin", kCross, {5, 5}, {"i"}},
                      ChainCase{"from_the_left", kCross, {4, 5}, {"i", "r1", "r2"}},
                      ChainCase{"from_the_right", kCross, {6, 5}, {"i", "l1"}},
                      ChainCase{"from_above", kCross, {5, 4}, {"i", "d1"}},
                      ChainCase{"diagonal_walks_horizontally", kCross, {3, 9}, {"i", "r1", "r2"}},
                      // Only the last id is excluded: two overlapping tiles alternate until the cap.
                      ChainCase{"overlapping_tiles_stop_at_the_cap",
                                {belt("i", 0, 0, 9, 1), belt("o", 1, 0, 9, 1)},
                                {-1, 0},
                                {"i", "o", "i"}},
                      ChainCase{"unknown_id", {belt("x", 0, 0)}, {0, 0}, {}}),
    [](const auto& info) { return info.param.what; });

// ---- loader status ----------------------------------------------------------

Folded fold_of(const std::vector<EsRecord>& records) {
  Folded f;
  for (const EsRecord& r : records) EXPECT_TRUE(fold_record(f, r).ok());
  return f;
}

EsRecord holding() { return FloorLift{"ld", {0, 0}, envelope("p"), {}}; }
EsRecord on_belt(const std::string& b) { return TickEmit{"loop", b, 1, 1, 0, 0, envelope("p"), {}}; }
EsRecord agent_answer(const std::string& agent, Kind kind) {
  Envelope e = envelope("a");
  e.kind = kind;
  return AgentConsume{agent, "", e, {}};
}
EsRecord lab_tray(const std::string& lab, std::optional<EvalDisposition> d) {
  Envelope e = envelope("j");
  if (d) e.eval = EvalStamp{*d, std::nullopt};
  return LabVerdict{lab, "", "", {}, EvalDisposition::Approve, "", {}, false, {}, {}, "", e, {}};
}
EsRecord sealed(const std::string& chest, int n) {
  return ArtifactSealed{chest, 1, 1, envelope("s" + std::to_string(n)), "", "", 0, {}};
}

struct StatusCase {
  std::string what;
  std::vector<EsRecord> state;
  GridTile loader;  // faces Right
  std::vector<GridTile> tiles;
  std::optional<LoaderStatus> status;
};

const GridTile kLoader = tile("ld", TileRole::Other, 5, 5);
// The loader at (5,5) below a 1x1 machine at (5,4) behind it when facing Down.

std::vector<StatusCase> status_cases() {
  const GridTile behind_belt = belt("in", 4, 5);
  const GridTile ahead_belt = belt("out", 6, 5);
  const GridTile ahead_chest = tile("ch", TileRole::Chest, 6, 5);
  std::vector<EsRecord> full_chest{holding()};
  for (int i = 0; i < 8; ++i) full_chest.push_back(sealed("ch", i));
  std::vector<EsRecord> roomy_chest(full_chest.begin(), full_chest.end() - 1);
  return {
      {"nothing_behind", {}, kLoader, {ahead_belt}, std::nullopt},
      {"empty_belt_behind", {}, kLoader, {behind_belt}, StatusInputEmpty{"belt"}},
      {"belt_behind_with_a_package", {on_belt("in")}, kLoader, {behind_belt}, std::nullopt},
      {"empty_chest_behind", {}, kLoader, {tile("ch", TileRole::Chest, 4, 5)}, StatusInputEmpty{"chest"}},
      {"chest_behind_with_an_artifact", {sealed("ch", 0)}, kLoader, {tile("ch", TileRole::Chest, 4, 5)}, std::nullopt},
      {"table_behind", {}, kLoader, {tile("t", TileRole::Table, 4, 5)}, StatusInputEmpty{"table"}},
      {"other_behind", {}, kLoader, {tile("x", TileRole::Other, 4, 5)}, StatusNoInputSide{}},
      {"agent_beside_with_an_error",
       {agent_answer("ag", Kind::Error)},
       kLoader,
       {tile("ag", TileRole::Agent, 4, 5)},
       StatusInputEmpty{"agent"}},
      {"agent_beside_with_an_answer",
       {agent_answer("ag", Kind::Event)},
       kLoader,
       {tile("ag", TileRole::Agent, 4, 5)},
       std::nullopt},
      {"lab_beside_with_a_reject",
       {lab_tray("lab", EvalDisposition::Reject)},
       kLoader,
       {tile("lab", TileRole::Lab, 4, 5)},
       StatusInputEmpty{"lab"}},
      {"lab_beside_unstamped",
       {lab_tray("lab", std::nullopt)},
       kLoader,
       {tile("lab", TileRole::Lab, 4, 5)},
       std::nullopt},
      {"holding_next_to_an_empty_agent",
       {holding()},
       kLoader,
       {behind_belt, tile("ag", TileRole::Agent, 6, 5)},
       StatusWaitingForMachine{}},
      {"holding_next_to_a_lab",
       {holding()},
       kLoader,
       {behind_belt, tile("lab", TileRole::Lab, 6, 5)},
       StatusWaitingForMachine{}},
      {"holding_before_a_belt_with_a_package",
       {holding(), on_belt("out")},
       kLoader,
       {behind_belt, ahead_belt},
       StatusOutputFull{"belt"}},
      {"holding_before_an_empty_belt", {holding()}, kLoader, {behind_belt, ahead_belt}, std::nullopt},
      {"holding_before_a_full_chest", full_chest, kLoader, {behind_belt, ahead_chest}, StatusOutputFull{"chest"}},
      {"holding_before_a_chest_with_room", roomy_chest, kLoader, {behind_belt, ahead_chest}, std::nullopt},
      {"holding_before_a_table", {holding()}, kLoader, {behind_belt, tile("t", TileRole::Table, 6, 5)}, std::nullopt},
      {"holding_with_nothing_ahead", {holding()}, kLoader, {behind_belt}, StatusNoOutputSide{}},
      {"holding_before_another_kind",
       {holding()},
       kLoader,
       {behind_belt, tile("x", TileRole::Other, 6, 5)},
       StatusNoOutputSide{}},
  };
}

class EsEngineLoaderStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(EsEngineLoaderStatus, FollowsTheHandAndTheNeighbours) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(loader_status(fold_of(c.state), c.loader, std::nullopt, c.tiles), c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, EsEngineLoaderStatus, ::testing::ValuesIn(status_cases()),
                         [](const auto& info) { return info.param.what; });

// Below a machine (facing Down, the machine behind), the loader takes the
// agent's errors and the lab's rejects, and nothing else.
TEST(EsEngineLoaderStatus, BelowAMachineTakesErrorsAndRejects) {
  const std::vector<GridTile> agent_above = {tile("ag", TileRole::Agent, 5, 4)};
  EXPECT_EQ(loader_status(fold_of({agent_answer("ag", Kind::Error)}), kLoader, Direction::Down, agent_above),
            std::nullopt);
  EXPECT_EQ(loader_status(fold_of({agent_answer("ag", Kind::Action)}), kLoader, Direction::Down, agent_above),
            LoaderStatus(StatusInputEmpty{"agent"}));
  const std::vector<GridTile> lab_above = {tile("lab", TileRole::Lab, 5, 4)};
  EXPECT_EQ(loader_status(fold_of({lab_tray("lab", EvalDisposition::Reject)}), kLoader, Direction::Down, lab_above),
            std::nullopt);
  EXPECT_EQ(loader_status(fold_of({lab_tray("lab", EvalDisposition::Approve)}), kLoader, Direction::Down, lab_above),
            LoaderStatus(StatusInputEmpty{"lab"}));
}

TEST(EsEngineLoaderStatus, HasFiveLines) {
  const std::vector<std::pair<LoaderStatus, std::string>> cases = {
      {StatusInputEmpty{"belt"}, "hand EMPTY and its input belt has nothing to give"},
      {StatusOutputFull{"chest"},
       "HOLDING a package and its output chest cannot accept it (full) — the loader keeps holding; nothing is put "
       "back"},
      {StatusNoOutputSide{},
       "HOLDING a package with NO output side placed — attach a Belt, Agent or Chest to its output edge"},
      {StatusNoInputSide{}, "has no input side placed — this tile is not part of anything"},
      {StatusWaitingForMachine{},
       "HOLDING for the machine ahead — an agent takes its own input when its slot is empty, so this jaxo waits with "
       "the package rather than pushing it (not a fault)"},
  };
  for (const auto& [status, line] : cases) EXPECT_EQ(loader_status_line(status), line);
}

}  // namespace
}  // namespace vumo::core::es
