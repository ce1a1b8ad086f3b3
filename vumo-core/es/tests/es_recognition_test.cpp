#include "vumo/core/es/es_recognition.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "es_recognition_internal.hpp"

namespace vumo::core::es {
namespace {

using K = NodeKind;
using Chains = std::vector<std::vector<std::string>>;
using Diags = std::vector<TopologyDiagnostic>;

TopologyNode node(std::string id, NodeKind kind, int32_t x, int32_t y, int32_t w = 1, int32_t h = 1) {
  return TopologyNode{std::move(id), kind, {x, y}, w, h, std::nullopt};
}
TopologyNode loop(std::string id, int32_t x, int32_t y, std::optional<uint64_t> interval = std::nullopt) {
  auto n = node(std::move(id), K::Loop, x, y);
  n.interval_ms = interval;
  return n;
}

std::vector<std::string> texts(const Diags& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(diagnostic_canonical_text(d));
  return out;
}

TEST(EsRecognition, EmptyBoardGivesNothing) { EXPECT_EQ(recognize_topology({}), RecognizedTopology{}); }

TEST(EsRecognition, CompleteRowThroughOneLoaderIntoAChest) {
  auto t = recognize_topology({loop("L", 0, 0, 250), node("b1", K::Belt, 1, 0), node("b3", K::Belt, 3, 0),
                               node("b2", K::Belt, 2, 0), node("j", K::Loader, 4, 0), node("c", K::Chest, 5, 0)});
  ASSERT_EQ(t.atoms.size(), 1u);
  const Atom& a = t.atoms[0];
  EXPECT_EQ(a.loop_id, "L");
  EXPECT_EQ(a.interval_ms, 250u);
  EXPECT_EQ(a.belts, (Chains{{"b1", "b2", "b3"}}));
  EXPECT_EQ(a.hops, (std::vector<Hop>{MoverHop{"j"}}));
  EXPECT_EQ(a.terminus, Terminus{ChestEnd{"c"}});
  EXPECT_TRUE(a.standing.empty());
  EXPECT_TRUE(t.diagnostics.empty()) << ::testing::PrintToString(texts(t.diagnostics));
}

TEST(EsRecognition, JaxoThenMoverIntoAChestLeavesNothingStanding) {
  auto t = recognize_topology({loop("L", 0, 0), node("b1", K::Belt, 1, 0), node("in", K::Loader, 2, 0),
                               node("ag", K::Agent, 3, 0), node("out", K::Loader, 4, 0), node("b2", K::Belt, 5, 0),
                               node("mv", K::Loader, 6, 0), node("c", K::Chest, 7, 0)});
  ASSERT_EQ(t.atoms.size(), 1u);
  const Atom& a = t.atoms[0];
  EXPECT_EQ(a.belts, (Chains{{"b1"}, {"b2"}}));
  EXPECT_EQ(a.hops, (std::vector<Hop>{JaxoHop{"in", "ag", "out"}, MoverHop{"mv"}}));
  EXPECT_EQ(a.terminus, Terminus{ChestEnd{"c"}});
  EXPECT_EQ(a.interval_ms, 0u) << "a Loop without a Timer interval";
  EXPECT_TRUE(a.standing.empty());
  EXPECT_TRUE(t.diagnostics.empty()) << ::testing::PrintToString(texts(t.diagnostics));
}

TEST(EsRecognition, JunctionCellsSplitChainsInAscendingCellOrder) {
  // (1,0) has a belt on its left and one below: a junction. The Loop below
  // (0,0) touches both remaining chains, so their heads come out in chain
  // order (0,0) before (1,1), whatever their ids.
  auto t = recognize_topology({node("z", K::Belt, 0, 0), node("j", K::Belt, 1, 0), node("a", K::Belt, 1, 1),
                               node("m", K::Belt, 1, 2), loop("L", 0, 1)});
  EXPECT_TRUE(t.atoms.empty());
  EXPECT_EQ(texts(t.diagnostics), (std::vector<std::string>{
                                      R"(AmbiguousFeed { loop_id: "L", belt_heads: ["z", "a"] })",
                                      "BeltToBeltIllegalV1 { cell: (1, 0) }",
                                      R"(OrphanBelt { belt_head: "a" })",
                                      R"(OrphanBelt { belt_head: "z" })",
                                  }));
}

TEST(EsRecognition, DiagnosticsComeInCanonicalTextOrder) {
  // Junctions are found at (9,0) first, yet (10,0) sorts first as text.
  auto t = recognize_topology(
      {node("a", K::Belt, 9, 0), node("b", K::Belt, 10, 0), node("c", K::Belt, 9, 1), node("d", K::Belt, 10, -1)});
  EXPECT_EQ(texts(t.diagnostics), (std::vector<std::string>{
                                      "BeltToBeltIllegalV1 { cell: (10, 0) }",
                                      "BeltToBeltIllegalV1 { cell: (9, 0) }",
                                      R"(OrphanBelt { belt_head: "c" })",
                                      R"(OrphanBelt { belt_head: "d" })",
                                  }));
}

TEST(EsRecognition, LoopsWithoutASingleFeed) {
  struct Case {
    const char* name;
    std::vector<TopologyNode> nodes;
    std::vector<std::string> diagnostics;
  };
  const std::vector<Case> cases = {
      {"nothing beside", {loop("L", 0, 0)}, {R"(NoAdjacentBelt { loop_id: "L" })"}},
      {"only a junction beside",
       {loop("L", 0, 0), node("j", K::Belt, 1, 0), node("r", K::Belt, 2, 0), node("d", K::Belt, 1, 1)},
       {"BeltToBeltIllegalV1 { cell: (1, 0) }", R"(NoAdjacentBelt { loop_id: "L" })",
        R"(OrphanBelt { belt_head: "d" })", R"(OrphanBelt { belt_head: "r" })"}},
      {"diagonal belt",
       {loop("L", 0, 0), node("b", K::Belt, 1, 1)},
       {R"(NoAdjacentBelt { loop_id: "L" })", R"(OrphanBelt { belt_head: "b" })"}},
      {"zero-width loop",
       {node("L", K::Loop, 0, 0, 0, 1), node("b", K::Belt, 1, 0)},
       {R"(NoAdjacentBelt { loop_id: "L" })", R"(OrphanBelt { belt_head: "b" })"}},
      {"two chains",
       {loop("L", 0, 0), node("e2", K::Belt, 1, 0), node("e1", K::Belt, -1, 0)},
       {R"(AmbiguousFeed { loop_id: "L", belt_heads: ["e1", "e2"] })", R"(OrphanBelt { belt_head: "e1" })",
        R"(OrphanBelt { belt_head: "e2" })"}},
  };
  for (const auto& c : cases) {
    auto t = recognize_topology(c.nodes);
    EXPECT_TRUE(t.atoms.empty()) << c.name;
    EXPECT_EQ(texts(t.diagnostics), c.diagnostics) << c.name;
  }
}

TEST(EsRecognition, WalksThatStopShortOfAChest) {
  struct Case {
    const char* name;
    std::vector<TopologyNode> nodes;
    Chains belts;
    std::vector<Hop> hops;
    Terminus terminus;
    Diags standing;
    std::vector<std::string> diagnostics;
  };
  const std::vector<Case> cases = {
      {"belt nobody takes from",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0)},
       {{"b"}},
       {},
       BeltEnd{},
       {NoConsumer{"L"}},
       {}},
      {"only the loader it came from",
       {loop("L", 0, 0), node("b1", K::Belt, 1, 0), node("j", K::Loader, 2, 0), node("b2", K::Belt, 3, 0)},
       {{"b1"}, {"b2"}},
       {MoverHop{"j"}},
       BeltEnd{},
       {NoConsumer{"L"}},
       {}},
      {"loader with nothing beyond",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0)},
       {{"b"}},
       {MoverHop{"j"}},
       LoaderEnd{"j"},
       {},
       {R"(LoaderHalfAttached { loader_id: "j" })"}},
      {"two loaders beside the chain: the first in input order is named",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("zz", K::Loader, 1, 1), node("aa", K::Loader, 2, 0)},
       {{"b"}},
       {},
       LoaderEnd{"zz"},
       {},
       {R"(ContestedLoaderInput { loader_id: "zz" })", R"(OrphanLoader { id: "aa" })", R"(OrphanLoader { id: "zz" })"}},
      {"two chests beyond the loader",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0), node("c1", K::Chest, 3, 0),
        node("c2", K::Chest, 2, 1)},
       {{"b"}},
       {MoverHop{"j"}},
       LoaderEnd{"j"},
       {},
       {R"(ContestedLoaderInput { loader_id: "j" })", R"(OrphanChest { id: "c1" })", R"(OrphanChest { id: "c2" })"}},
      {"a chain and a chest beyond the loader",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0), node("c", K::Chest, 3, 0),
        node("b2", K::Belt, 2, 1)},
       {{"b"}},
       {MoverHop{"j"}},
       LoaderEnd{"j"},
       {},
       {R"(ContestedLoaderInput { loader_id: "j" })", R"(OrphanBelt { belt_head: "b2" })",
        R"(OrphanChest { id: "c" })"}},
      {"two agents beside the loader",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0), node("g1", K::Agent, 3, 0),
        node("g2", K::Agent, 2, 1)},
       {{"b"}},
       {},
       LoaderEnd{"j"},
       {},
       {R"(ContestedLoaderInput { loader_id: "j" })"}},
      {"agent without an out loader",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0), node("g", K::Agent, 3, 0, 2, 2)},
       {{"b"}},
       {},
       LoaderEnd{"j"},
       {},
       {R"(JaxoMissingOutLoader { agent_id: "g" })"}},
      {"agent between three loaders",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0), node("g", K::Agent, 3, 0),
        node("o1", K::Loader, 4, 0), node("o2", K::Loader, 3, 1)},
       {{"b"}},
       {},
       LoaderEnd{"j"},
       {},
       {R"(JaxoAgentContested { agent_id: "g" })", R"(OrphanLoader { id: "o1" })", R"(OrphanLoader { id: "o2" })"}},
      {"jaxo whose out loader leads nowhere",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("i", K::Loader, 2, 0), node("g", K::Agent, 3, 0),
        node("o", K::Loader, 4, 0)},
       {{"b"}},
       {JaxoHop{"i", "g", "o"}},
       LoaderEnd{"o"},
       {},
       {R"(LoaderHalfAttached { loader_id: "o" })"}},
  };
  for (const auto& c : cases) {
    auto t = recognize_topology(c.nodes);
    ASSERT_EQ(t.atoms.size(), 1u) << c.name;
    const Atom& a = t.atoms[0];
    EXPECT_EQ(a.belts, c.belts) << c.name;
    EXPECT_EQ(a.hops, c.hops) << c.name;
    EXPECT_EQ(a.terminus, c.terminus) << c.name;
    EXPECT_EQ(a.standing, c.standing) << c.name;
    EXPECT_EQ(texts(t.diagnostics), c.diagnostics) << c.name;
  }
}

TEST(EsRecognition, TwoLoopsOnOneChainKeepNoAtomAndBothWalksCount) {
  auto t =
      recognize_topology({loop("L2", 1, 1), node("b", K::Belt, 1, 0), loop("L1", 0, 0), node("j", K::Loader, 2, 0)});
  EXPECT_TRUE(t.atoms.empty());
  // Feeders in Loop input order; the loader half-attached once per walk, and
  // neither it nor the chain an orphan.
  EXPECT_EQ(texts(t.diagnostics), (std::vector<std::string>{
                                      R"(ContestedBelt { belt_head: "b", feeders: ["L2", "L1"] })",
                                      R"(LoaderHalfAttached { loader_id: "j" })",
                                      R"(LoaderHalfAttached { loader_id: "j" })",
                                  }));
}

TEST(EsRecognition, LoaderLeadingBackOntoAnEnteredChainIsContested) {
  // Y (2x2 from (2,0)) reaches back to the first chain, but X, later in the
  // input, owns the cell beside it, so only X takes from that chain.
  auto t = recognize_topology({loop("L", 0, 0), node("a", K::Belt, 1, 0), node("Y", K::Loader, 2, 0, 2, 2),
                               node("X", K::Loader, 2, 0), node("b", K::Belt, 3, 0)});
  ASSERT_EQ(t.atoms.size(), 1u);
  EXPECT_EQ(t.atoms[0].belts, (Chains{{"a"}, {"b"}})) << "the first chain is not entered twice";
  EXPECT_EQ(t.atoms[0].hops, (std::vector<Hop>{MoverHop{"X"}, MoverHop{"Y"}}));
  EXPECT_EQ(t.atoms[0].terminus, Terminus{LoaderEnd{"Y"}});
  EXPECT_EQ(texts(t.diagnostics),
            (std::vector<std::string>{R"(ContestedBelt { belt_head: "a", feeders: ["L", "Y"] })"}));
}

TEST(EsRecognition, PlacementRules) {
  struct Case {
    const char* name;
    std::vector<TopologyNode> nodes;
    size_t atoms;
    std::vector<std::string> diagnostics;
  };
  const std::vector<Case> cases = {
      {"pipe beside the loop",
       {loop("L", 0, 0), node("p", K::Pipe, 0, -1), node("p2", K::Pipe, -1, 0)},
       0,
       {R"(NoAdjacentBelt { loop_id: "L" })", R"(PipeWiredUnsupportedV1 { loop_id: "L" })"}},
      {"pipe diagonal to the loop",
       {loop("L", 0, 0), node("p", K::Pipe, 1, 1)},
       0,
       {R"(NoAdjacentBelt { loop_id: "L" })"}},
      {"pipe beside a loop that still forms an atom",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("p", K::Pipe, -1, 0)},
       1,
       {R"(PipeWiredUnsupportedV1 { loop_id: "L" })"}},
      {"a belt's own size plays no part",
       {loop("L", 0, 0), node("b", K::Belt, 2, 0, 5, 5)},
       0,
       {R"(NoAdjacentBelt { loop_id: "L" })", R"(OrphanBelt { belt_head: "b" })"}},
      {"zero-size loader and chest take nothing",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0, 0, 3), node("c", K::Chest, 3, 0, 2, 0)},
       1,
       {R"(OrphanChest { id: "c" })", R"(OrphanLoader { id: "j" })"}},
      {"overlapping chests: the later one owns the shared cell",
       {loop("L", 0, 0), node("b", K::Belt, 1, 0), node("j", K::Loader, 2, 0), node("c1", K::Chest, 3, 0, 2, 1),
        node("c2", K::Chest, 3, 0)},
       1,
       {R"(OrphanChest { id: "c1" })"}},
      {"other kinds are ignored",
       {loop("L", 0, 0), node("t", K::Table, 1, 0), node("s", K::Script, 2, 0), node("lab", K::Lab, 0, 1)},
       0,
       {R"(NoAdjacentBelt { loop_id: "L" })"}},
      {"orphans of every kind",
       {node("b", K::Belt, 9, 9), node("j", K::Loader, 20, 20), node("c", K::Chest, 30, 30, 2, 2)},
       0,
       {R"(OrphanBelt { belt_head: "b" })", R"(OrphanChest { id: "c" })", R"(OrphanLoader { id: "j" })"}},
  };
  for (const auto& c : cases) {
    auto t = recognize_topology(c.nodes);
    EXPECT_EQ(t.atoms.size(), c.atoms) << c.name;
    EXPECT_EQ(texts(t.diagnostics), c.diagnostics) << c.name;
  }
}

TEST(EsRecognition, TheLaterOfTwoBeltsOnOneCellExists) {
  auto t = recognize_topology({loop("L", 0, 0), node("old", K::Belt, 1, 0), node("new", K::Belt, 1, 0)});
  ASSERT_EQ(t.atoms.size(), 1u);
  EXPECT_EQ(t.atoms[0].belts, (Chains{{"new"}}));
  EXPECT_TRUE(t.diagnostics.empty());
}

TEST(EsRecognition, LargeNodesReachTheirNeighboursWithoutCostingTheirArea) {
  // A chest and an agent covering most of the 32-bit grid, at its far edge:
  // recognised like small ones, and no coordinate wraps.
  const int32_t max = std::numeric_limits<int32_t>::max();
  auto t = recognize_topology({loop("L", max - 3, 0), node("b", K::Belt, max - 2, 0), node("j", K::Loader, max - 1, 0),
                               node("c", K::Chest, max, -1000000, max, max)});
  ASSERT_EQ(t.atoms.size(), 1u);
  EXPECT_EQ(t.atoms[0].terminus, Terminus{ChestEnd{"c"}});
  auto far =
      recognize_topology({loop("L", std::numeric_limits<int32_t>::min(), max), node("g", K::Agent, 0, 0, max, max)});
  EXPECT_EQ(texts(far.diagnostics), (std::vector<std::string>{R"(NoAdjacentBelt { loop_id: "L" })"}));
}

TEST(EsRecognition, AtomsComeSortedByLoopIdKeepingInputOrderForEqualIds) {
  auto t = recognize_topology({loop("b", 0, 0, 1), node("b0", K::Belt, 1, 0), loop("a", 0, 10, 2),
                               node("a0", K::Belt, 1, 10), loop("ab", 0, 20, 3), node("ab0", K::Belt, 1, 20),
                               loop("a", 0, 30, 4), node("a1", K::Belt, 1, 30)});
  std::vector<std::pair<std::string, uint64_t>> order;
  for (const auto& a : t.atoms) order.emplace_back(a.loop_id, a.interval_ms);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, uint64_t>>{{"a", 2}, {"a", 4}, {"ab", 3}, {"b", 1}}));
}

// Small tiles are found through a cell index, large ones geometrically; on
// crowded random boards with overlaps and empty sizes both ways must agree.
TEST(EsRecognition, CellIndexAndGeometryAgreeOnRandomBoards) {
  std::mt19937 rng(20261218);
  const NodeKind kinds[] = {K::Loop, K::Belt, K::Belt, K::Belt, K::Loader, K::Loader, K::Agent, K::Chest, K::Pipe};
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  size_t complete = 0, jaxos = 0, diagnostics = 0;
  for (int board = 0; board < 1000; ++board) {
    std::vector<TopologyNode> nodes;
    // A complete row to spoil, with tiles of random kinds and sizes around it.
    const NodeKind row[] = {K::Loop, K::Belt, K::Loader, K::Agent, K::Loader, K::Belt, K::Loader, K::Chest};
    const int y = pick(-3, 3);
    for (int x = 0; x < 8; ++x) nodes.push_back(node("r" + std::to_string(x), row[x], x - 4, y));
    const int count = pick(0, 12);
    for (int i = 0; i < count; ++i) {
      const NodeKind kind = kinds[pick(0, 8)];
      auto n = node("n" + std::to_string(i), kind, pick(-5, 5), pick(-5, 5), pick(0, 3), pick(0, 3));
      if (kind == K::Loop) n.interval_ms = static_cast<uint64_t>(pick(0, 9));
      nodes.insert(nodes.begin() + pick(0, static_cast<int>(nodes.size())), n);
    }
    const auto indexed = recognize_topology(nodes);
    EXPECT_EQ(recognize_topology_with_cell_limit(nodes, 0), indexed) << "board " << board;
    EXPECT_EQ(recognize_topology_with_cell_limit(nodes, 3), indexed) << "board " << board;
    for (const auto& a : indexed.atoms) {
      complete += std::holds_alternative<ChestEnd>(a.terminus) ? 1 : 0;
      for (const auto& h : a.hops) jaxos += std::holds_alternative<JaxoHop>(h) ? 1 : 0;
    }
    diagnostics += indexed.diagnostics.size();
  }
  // The boards are varied enough to reach chests, pass agents and go wrong.
  EXPECT_GT(complete, 100u);
  EXPECT_GT(jaxos, 100u);
  EXPECT_GT(diagnostics, 1000u);
}

}  // namespace
}  // namespace vumo::core::es
