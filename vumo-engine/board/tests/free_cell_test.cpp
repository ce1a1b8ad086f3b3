#include "vumo/engine/board/free_cell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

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

// The search as a check of every footprint against every node: the answer
// the blocks of nodes must give on any board, whatever the sizes (zero and
// negative ones included) and wherever the nodes stand.
Cell free_cell_by_every_node(const core::GridSnapshot& s, const std::optional<std::string>& anchor) {
  int64_t sx = 0, sy = 0;
  for (const auto& a : s.agents) {
    if (!anchor || a.id != *anchor) continue;
    if (!a.unplaced) {
      sx = int64_t{a.gx} + a.width;
      sy = a.gy;
    }
    break;
  }
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const auto rects = core::occupied_rects(s);
  auto free_at = [&](int64_t x, int64_t y) {
    for (const auto& r : rects)
      if (x + 2 > r.x && x < int64_t{r.x} + r.w && y + 2 > r.y && y < int64_t{r.y} + r.h) return false;
    return true;
  };
  if (rects.empty()) return {clamp(sx), clamp(sy)};
  for (int64_t r = 0; r <= kFreeCellMaxRadius; ++r)
    for (int64_t dy = -r; dy <= r; ++dy)
      for (int64_t dx = -r; dx <= r; dx += (dy == -r || dy == r || r == 0) ? 1 : 2 * r) {
        const int64_t x = sx + dx, y = sy + dy;
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
        if (free_at(x, y)) return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
      }
  return {clamp(sx), clamp(sy)};
}

TEST(FindFreeCell, AnswersWhatACheckAgainstEveryNodeAnswers) {
  std::mt19937 rng(94);
  auto roll = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  struct Layout {
    const char* name;
    int nodes;
    int spread;     // cells either side of the origin
    int max_size;   // up to this many cells a side (from -1)
    int32_t shift;  // where the board stands
  };
  const Layout layouts[] = {
      {"a packed grid", 0, 0, 0, 0},
      {"few small nodes", 12, 6, 2, 0},
      {"many nodes around the start", 300, 20, 3, 0},
      {"odd sizes", 80, 10, 6, -40},
      {"large nodes over many blocks", 10, 40, 90, 0},
      {"by the end of the range", 60, 8, 3, INT32_MAX - 10},
      {"by the start of the range", 60, 8, 3, INT32_MIN + 4},
  };
  for (const auto& l : layouts) {
    for (int round = 0; round < 6; ++round) {
      core::GridSnapshot s;
      if (l.nodes == 0) {
        // Nodes of 2 x 2 three cells apart: no footprint fits between them.
        for (int i = 0; i < 1600; ++i) {
          core::AgentNode a;
          a.id = "g" + std::to_string(i);
          a.gx = (i % 40) * 3 - 60;
          a.gy = (i / 40) * 3 - 60;
          a.width = a.height = 2;
          s.agents.push_back(a);
        }
      }
      for (int i = 0; i < l.nodes; ++i) {
        core::AgentNode a;
        a.id = "n" + std::to_string(i);
        a.gx = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{l.shift} + roll(-l.spread, l.spread), INT32_MIN, INT32_MAX));
        a.gy = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{l.shift} + roll(-l.spread, l.spread), INT32_MIN, INT32_MAX));
        a.width = roll(-1, l.max_size);
        a.height = roll(-1, l.max_size);
        a.unplaced = roll(0, 9) == 0;
        s.agents.push_back(a);
        if (roll(0, 3) == 0) s.pipes.push_back({"p" + std::to_string(i), a.gx, a.gy + 1, core::PipeDir::Up});
      }
      const std::optional<std::string> anchor =
          s.agents.empty() ? std::nullopt
                           : std::optional<std::string>(s.agents[roll(0, static_cast<int>(s.agents.size()) - 1)].id);
      for (const auto& a : {std::optional<std::string>(), anchor}) {
        EXPECT_EQ(find_free_cell(s, a), free_cell_by_every_node(s, a)) << l.name << " round " << round;
      }
      if (l.nodes == 0) break;  // the grid is the same every round
    }
  }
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
