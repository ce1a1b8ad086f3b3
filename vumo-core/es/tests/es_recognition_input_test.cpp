#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vumo/core/es/es_recognition.hpp"

namespace vumo::core::es {
namespace {

using K = NodeKind;

TopologyNode node(std::string id, NodeKind kind, int32_t x, int32_t y, int32_t w = 1, int32_t h = 1) {
  return TopologyNode{std::move(id), kind, {x, y}, w, h, std::nullopt};
}

TEST(EsRecognitionInput, AgentsBesideLoaders) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* name;
    NodeFootprint agent;
    std::vector<NodeFootprint> loaders;
    bool beside;
  };
  const std::vector<Case> cases = {
      {"no loaders", {{0, 0}}, {}, false},
      {"right of a loader", {{1, 0}}, {{{0, 0}}}, true},
      {"above a loader", {{0, -1}}, {{{0, 0}}}, true},
      {"corner of a loader", {{1, 1}}, {{{0, 0}}}, true},
      {"two cells away", {{2, 0}}, {{{0, 0}}}, false},
      {"big agent reaching a loader", {{-5, -5}, 5, 6}, {{{0, 0}}}, true},
      {"big agent one short", {{-5, -5}, 4, 4}, {{{0, 0}}}, false},
      {"on a big loader", {{3, 3}}, {{{0, 0}, 10, 10}}, true},
      {"beside a huge loader", {{500, 0}}, {{{0, 0}, 500, 1}}, true},
      {"past a huge loader", {{501, 0}}, {{{0, 0}, 500, 1}}, false},
      {"huge agent over a loader", {{-1000, -1000}, 2000, 2000}, {{{7, 7}}}, true},
      {"huge agent beside nothing", {{-1000, -1000}, 900, 2000}, {{{7, 7}}}, false},
      {"across a block edge", {{16, 0}}, {{{15, 0}}}, true},
      {"below zero across a block edge", {{-17, 0}}, {{{-16, 0}}}, true},
      {"agent without cells", {{1, 0}, 0, 1}, {{{0, 0}}}, false},
      {"loader without cells", {{1, 0}}, {{{0, 0}, 1, 0}}, false},
      {"at the top edge of the range", {{kMax, kMax}}, {{{kMax - 1, kMax}}}, true},
      {"at the bottom edge of the range", {{kMin, kMin}}, {{{kMin, kMin + 1}}}, true},
      {"opposite edges of the range", {{kMin, 0}}, {{{kMax, 0}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agents_beside_loaders({c.agent}, c.loaders), std::vector<bool>{c.beside}) << c.name;
  }
}

TEST(EsRecognitionInput, KeepsWhatTheRecognitionReadsInOrder) {
  auto loop = node("L", K::Loop, 0, 0);
  loop.interval_ms = 250;
  auto belt = node("b", K::Belt, 1, 0);
  belt.interval_ms = 9;
  const std::vector<TopologyNode> nodes = {
      node("far", K::Agent, 50, 50), loop,
      node("s", K::Script, 2, 2),    belt,
      node("j", K::Loader, 2, 0),    node("near", K::Agent, 3, 0),
      node("c", K::Chest, 9, 9),     node("p", K::Pipe, 0, 1),
      node("t", K::Table, 5, 5),
  };
  auto kept_belt = belt;
  kept_belt.interval_ms.reset();
  const std::vector<TopologyNode> expected = {loop,
                                              kept_belt,
                                              node("j", K::Loader, 2, 0),
                                              node("near", K::Agent, 3, 0),
                                              node("c", K::Chest, 9, 9),
                                              node("p", K::Pipe, 0, 1)};
  EXPECT_EQ(recognition_input(nodes), expected);
}

// The smaller input must recognise exactly as the whole board does, also on
// crowded boards where Agents overlap each other and Loaders of every size.
TEST(EsRecognitionInput, RecognisesAsTheWholeBoardOnRandomBoards) {
  std::mt19937 rng(20261218);
  const NodeKind kinds[] = {K::Loop,  K::Belt,  K::Belt,  K::Loader, K::Loader, K::Agent,
                            K::Agent, K::Agent, K::Chest, K::Pipe,   K::Script, K::Table};
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  size_t jaxos = 0, dropped = 0;
  for (int board = 0; board < 2000; ++board) {
    std::vector<TopologyNode> nodes;
    const NodeKind row[] = {K::Loop, K::Belt, K::Loader, K::Agent, K::Loader, K::Belt, K::Loader, K::Chest};
    const int y = pick(-3, 3);
    for (int x = 0; x < 8; ++x) nodes.push_back(node("r" + std::to_string(x), row[x], x - 4, y));
    const int count = pick(0, 16);
    for (int i = 0; i < count; ++i) {
      const NodeKind kind = kinds[pick(0, 11)];
      const int span = pick(0, 9) == 0 ? 40 : 3;
      auto n = node("n" + std::to_string(i), kind, pick(-12, 12), pick(-12, 12), pick(0, span), pick(0, span));
      n.interval_ms = static_cast<uint64_t>(pick(0, 9));
      nodes.insert(nodes.begin() + pick(0, static_cast<int>(nodes.size())), n);
    }
    const auto whole = recognize_topology(nodes);
    const auto input = recognition_input(nodes);
    EXPECT_EQ(recognize_topology(input), whole) << "board " << board;
    dropped += nodes.size() - input.size();
    for (const auto& a : whole.atoms) {
      for (const auto& h : a.hops) jaxos += std::holds_alternative<JaxoHop>(h) ? 1 : 0;
    }
  }
  // The boards must exercise both sides: Agents in workflows and nodes left out.
  EXPECT_GT(jaxos, 100u);
  EXPECT_GT(dropped, 1000u);
}

}  // namespace
}  // namespace vumo::core::es
