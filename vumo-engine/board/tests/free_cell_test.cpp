#include "vumo/engine/board/free_cell.hpp"

#include <gtest/gtest.h>

namespace vumo::engine::board {
namespace {

using Cell = std::pair<int32_t, int32_t>;

core::GridSnapshot with_pipes(std::vector<Cell> cells) {
  core::GridSnapshot s;
  int n = 0;
  for (auto [x, y] : cells) s.pipes.push_back({"p" + std::to_string(n++), x, y, core::PipeDir::Right});
  return s;
}

// A 1 x 1 pipe at (px, py) blocks the footprints whose 2 x 2 cells cover it.
// Each case blocks the ring-1 cells before the expected one (start (0, 0)),
// so the answer shows the visiting order (-1,-1) (0,-1) (1,-1) (-1,0) (1,0)
// (-1,1) (0,1) (1,1).
TEST(FindFreeCell, RingOrder) {
  struct Case {
    std::vector<Cell> pipes;
    Cell want;
  };
  const std::vector<Case> cases = {
      {{}, {0, 0}},
      {{{1, 1}}, {-1, -1}},
      {{{0, 0}}, {1, -1}},
      {{{0, 0}, {2, -1}}, {1, 0}},
      {{{0, 0}, {2, -1}, {2, 1}}, {-1, 1}},
      {{{0, 0}, {2, -1}, {2, 0}, {-1, 2}}, {0, 1}},
      {{{0, 0}, {2, -1}, {2, 0}, {-1, 2}, {0, 2}}, {1, 1}},
      // Ring 2 starts at its top-left corner.
      {{{0, 0}, {2, -1}, {2, 0}, {-1, 2}, {0, 2}, {2, 2}}, {-2, -2}},
  };
  for (const auto& c : cases) {
    auto got = find_free_cell(with_pipes(c.pipes), std::nullopt);
    EXPECT_EQ(got, c.want) << "pipes: " << c.pipes.size();
  }
}

TEST(FindFreeCell, StartsRightOfAPlacedAnchor) {
  core::GridSnapshot s;
  core::AgentNode anchor;
  anchor.id = "anchor";
  anchor.gx = 10;
  anchor.gy = 4;
  anchor.width = 2;
  anchor.height = 2;
  s.agents.push_back(anchor);
  EXPECT_EQ(find_free_cell(s, std::string("anchor")), (Cell{12, 4}));
  // Unknown or unplaced anchors start at the origin.
  EXPECT_EQ(find_free_cell(s, std::string("nobody")), (Cell{0, 0}));
  s.agents[0].unplaced = true;
  EXPECT_EQ(find_free_cell(s, std::string("anchor")), (Cell{0, 0}));
}

TEST(FindFreeCell, FullBoardGivesTheStart) {
  core::GridSnapshot s;
  core::AgentNode big;
  big.id = "big";
  big.gx = -100;
  big.gy = -100;
  big.width = 300;
  big.height = 300;
  s.agents.push_back(big);
  core::AgentNode anchor = big;
  anchor.id = "a";
  anchor.gx = 5;
  anchor.gy = 6;
  anchor.width = 2;
  s.agents.push_back(anchor);
  EXPECT_EQ(find_free_cell(s, std::string("a")), (Cell{7, 6}));
}

TEST(TakenNodeIds, SortedAndUnique) {
  core::GridSnapshot s = with_pipes({{0, 0}});
  core::AgentNode a;
  a.id = "p0";
  s.agents.push_back(a);
  a.id = "B";
  s.agents.push_back(a);
  EXPECT_EQ(taken_node_ids(s), (std::set<std::string>{"B", "p0"}));
}

}  // namespace
}  // namespace vumo::engine::board
