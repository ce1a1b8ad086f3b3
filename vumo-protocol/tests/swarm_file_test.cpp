#include "vumo/protocol/swarm_file.hpp"

#include <gtest/gtest.h>

namespace vumo::protocol {
namespace {

SwarmAgent agent(std::string id, int32_t gx = 0, int32_t gy = 0, int32_t w = 1, int32_t h = 1) {
  SwarmAgent a;
  a.id = std::move(id);
  a.name = "n";
  a.gx = gx;
  a.gy = gy;
  a.width = w;
  a.height = h;
  return a;
}

StampIdGenerator counting_ids() {
  auto n = std::make_shared<int>(0);
  return [n]() -> base::Result<std::string> { return "id" + std::to_string((*n)++); };
}

TEST(SwarmFileValidation, MessagesInCheckOrder) {
  struct Case {
    std::vector<SwarmAgent> agents;
    std::vector<SwarmWire> wires;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {{agent("   ")}, {}, "swarm file: an agent has a blank id"},
      {{agent("a"), agent("a ")}, {}, ""},
      {{agent("a"), agent("a")}, {}, "swarm file: duplicate agent id 'a'"},
      {{}, {{"a", "a", {}}}, "swarm file: self-wire on 'a'"},
      {{}, {{"x", "y", {}}}, "swarm file: wire 'x' -> 'y' references unknown node 'x'"},
      {{agent("a")}, {{"a", "y", {}}}, "swarm file: wire 'a' -> 'y' references unknown node 'y'"},
      {{agent("a"), agent("b")}, {{"a", "b", {}}}, ""},
  };
  for (const auto& c : cases) {
    auto r = validate_swarm_file(SwarmFile{c.agents, c.wires});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SwarmFileStamp, EmptyFileAndEmptyBoardKeepTheAnchor) {
  auto empty = stamp_swarm_file({}, 7, -3, {GridRect{7, -3, 1, 1}}, {}, counting_ids());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->agents.empty());
  EXPECT_EQ(empty->anchor, std::make_pair(7, -3));

  // Without occupied cells the anchor never moves, even if agents overlap.
  SwarmFile f{{agent("a"), agent("b")}, {{"a", "b", std::string("v")}}};
  auto plan = stamp_swarm_file(f, 10, 20, {}, {}, counting_ids());
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->anchor, std::make_pair(10, 20));
  EXPECT_EQ(plan->agents[0].id, "id0");
  EXPECT_EQ(plan->agents[0].gx, 10);
  EXPECT_EQ(plan->agents[1].gy, 20);
  EXPECT_EQ(plan->wires[0], (SwarmWire{"id0", "id1", std::string("v")}));
  EXPECT_EQ(plan->id_map.at("b"), "id1");
}

TEST(SwarmFileStamp, RingOrderPrefersTopRowThenSides) {
  SwarmFile f{{agent("a")}, {}};
  // Requested cell blocked: the first free cell of ring 1's top row wins.
  auto top = stamp_swarm_file(f, 0, 0, {GridRect{0, 0, 1, 1}}, {}, counting_ids());
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->anchor, std::make_pair(-1, -1));
  // With the whole top row blocked too, the left cell of the middle row.
  auto left = stamp_swarm_file(f, 0, 0, {GridRect{0, 0, 1, 1}, GridRect{-1, -1, 3, 1}}, {}, counting_ids());
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->anchor, std::make_pair(-1, 0));
  // Then the right cell of the middle row before the bottom row.
  auto right = stamp_swarm_file(f, 0, 0, {GridRect{-1, -1, 3, 1}, GridRect{-1, 0, 2, 1}}, {}, counting_ids());
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(right->anchor, std::make_pair(1, 0));
}

TEST(SwarmFileStamp, NoFreeSpaceAndOneFreeCell) {
  SwarmFile f{{agent("a")}, {}};
  const std::vector<GridRect> all = {GridRect{100 - 512, 5 - 512, 1025, 1025}};
  auto none = stamp_swarm_file(f, 100, 5, all, {}, counting_ids());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "stamp: no free space within 512 cells of (100,5)");

  // Cover the square except the corner (100+512, 5+512).
  const std::vector<GridRect> holes = {GridRect{100 - 512, 5 - 512, 1025, 1024}, GridRect{100 - 512, 5 + 512, 1024, 1}};
  auto found = stamp_swarm_file(f, 100, 5, holes, {}, counting_ids());
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->anchor, std::make_pair(612, 517));
}

// Each agent is checked against each rectangle at its own offset and size.
TEST(SwarmFileStamp, EachAgentIsKeptClearAtItsOwnOffset) {
  struct Case {
    const char* name;
    SwarmFile file;
    std::vector<GridRect> board;
    std::pair<int32_t, int32_t> anchor;
  };
  const Case cases[] = {
      // b (two wide, three to the right) sits on (3,0) at the requested anchor.
      {"second agent blocked", {{agent("a"), agent("b", 3, 0, 2, 1)}, {}}, {GridRect{3, 0, 1, 1}}, {-1, -1}},
      {"then its first ring cell too",
       {{agent("a"), agent("b", 3, 0, 2, 1)}, {}},
       {GridRect{3, 0, 1, 1}, GridRect{2, -1, 1, 1}},
       {0, -1}},
      // A cell of no size is on a rectangle only strictly inside it.
      {"empty agent inside", {{agent("a", 0, 0, 0, 0)}, {}}, {GridRect{-1, -1, 3, 3}}, {-1, -1}},
      {"far agent blocked everywhere but one row",
       {{agent("a"), agent("far", 2000, 0)}, {}},
       {GridRect{1400, -600, 1200, 599}, GridRect{1400, 0, 1200, 600}},
       {-1, -1}},
  };
  for (const auto& c : cases) {
    auto plan = stamp_swarm_file(c.file, 0, 0, c.board, {}, counting_ids());
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    EXPECT_EQ(plan->anchor, c.anchor) << c.name;
  }
}

TEST(SwarmFileStamp, IdCollisionsAreRetriedThenRefused) {
  SwarmFile f{{agent("a"), agent("b")}, {}};
  auto calls = std::make_shared<int>(0);
  StampIdGenerator always_taken = [calls]() -> base::Result<std::string> {
    ++*calls;
    return std::string("taken");
  };
  auto r = stamp_swarm_file(f, 0, 0, {}, {"taken"}, always_taken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "stamp: could not mint a fresh id for 'a' (64 collisions)");
  EXPECT_EQ(*calls, 65);

  // The file's own ids and ids minted earlier in this stamp also collide.
  auto seq = recorded_id_generator({"b", "x", "x", "y"});
  auto ok = stamp_swarm_file(f, 0, 0, {}, {}, seq);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->agents[0].id, "x");
  EXPECT_EQ(ok->agents[1].id, "y");

  auto short_replay = stamp_swarm_file(f, 0, 0, {}, {}, recorded_id_generator({"only"}));
  ASSERT_FALSE(short_replay.ok());
  EXPECT_EQ(short_replay.error(), "stamp replay: ran out of recorded node ids");
}

TEST(SwarmFileStamp, PositionsLeavingTheGridAreRefused) {
  SwarmFile f{{agent("a", 10, 0)}, {}};
  auto r = stamp_swarm_file(f, INT32_MAX - 5, 0, {}, {}, counting_ids());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("would leave the grid"), std::string::npos);
  // With occupied cells, candidates that would wrap are skipped, not chosen.
  SwarmFile g{{agent("a", 0, 0)}, {}};
  auto edge = stamp_swarm_file(g, INT32_MAX, 0, {GridRect{INT32_MAX, 0, 1, 1}}, {}, counting_ids());
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->anchor, std::make_pair(INT32_MAX - 1, -1));
  // The agents' offsets bound the anchor on each side: one ten to the right
  // keeps it at most INT32_MAX - 10, one five above at least INT32_MIN + 5,
  // so the first that fits is the bottom row's first cell of ring 5.
  SwarmFile h{{agent("a", 10, 0), agent("b", 0, -5)}, {}};
  auto bounded = stamp_swarm_file(h, INT32_MAX - 5, INT32_MIN, {GridRect{0, 0, 1, 1}}, {}, counting_ids());
  ASSERT_TRUE(bounded.ok()) << bounded.error();
  EXPECT_EQ(bounded->anchor, std::make_pair(INT32_MAX - 10, INT32_MIN + 5));
}

TEST(RoomPaths, Prefixes) {
  EXPECT_EQ(room_path_prefix({"board", "p1"}), "rooms/board/p1/");
  EXPECT_EQ(room_scope_prefix({"board", "p1"}), "rooms/board/");
}

}  // namespace
}  // namespace vumo::protocol
