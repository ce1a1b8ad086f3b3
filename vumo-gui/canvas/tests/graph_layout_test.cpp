// The force layout: the spiral it starts from and the steps that follow,
// checked against values worked out independently in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vumo/gui/canvas/graph_layout.hpp"

namespace vumo::gui::canvas {
namespace {

GraphModel ring_of_four_and_a_loner() {
  GraphModel g;
  for (const char* id : {"n0", "n1", "n2", "n3", "n4"}) connection::ensure_graph_node(g, id);
  const std::pair<int, int> edges[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {1, 1}, {0, 1}};
  for (auto [a, b] : edges) connection::add_graph_edge(g, g.nodes[a].id, g.nodes[b].id, {"Comms", ""});
  return g;
}

TEST(GuiGraphLayout, SpiralThenEightStepsLandOnTheReferencePositionsAndRunsRepeat) {
  const GraphModel g = ring_of_four_and_a_loner();
  const WorldPos start[] = {
      {25.377f, 0.0f}, {-32.4105f, 29.6907f}, {4.9609f, -56.5275f}, {40.8514f, 53.2834f}, {-74.9673f, -13.2606f}};
  const WorldPos after[] = {
      {40.0670f, -20.3088f}, {-22.6710f, 20.9626f}, {3.6098f, -27.8550f}, {-4.4684f, 47.9066f}, {-85.3344f, -23.5741f}};
  GraphPositions first;
  for (int run = 0; run < 3; ++run) {
    ForceLayout layout;
    layout.temperature = 3;  // init heats it again
    layout.settled = true;
    GraphPositions pos = layout.init(g);
    EXPECT_FLOAT_EQ(layout.temperature, 120.0f);
    EXPECT_FALSE(layout.settled);
    for (uint32_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(pos[i].x, start[i].x, 1e-3) << i;
      EXPECT_NEAR(pos[i].y, start[i].y, 1e-3) << i;
    }
    // Eight steps: single and double precision part ways later, as the
    // early, clamped moves swing the nodes across the centre.
    for (int s = 0; s < 8; ++s) layout.step(g, pos, false, 0);
    for (uint32_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(pos[i].x, after[i].x, 2e-3) << i;
      EXPECT_NEAR(pos[i].y, after[i].y, 2e-3) << i;
    }
    EXPECT_NEAR(layout.temperature, 120.0 * std::pow(0.97, 8), 1e-3);
    for (int s = 0; s < 40; ++s) layout.step(g, pos, false, 0);
    if (run == 0) first = pos;
    for (uint32_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(pos[i].x, first[i].x, 1e-4);
      EXPECT_NEAR(pos[i].y, first[i].y, 1e-4);
    }
  }
}

TEST(GuiGraphLayout, EdgeCasesOfTheStep) {
  GraphModel one;
  connection::ensure_graph_node(one, "solo");
  ForceLayout layout;
  GraphPositions pos = layout.init(one);
  EXPECT_NEAR(pos[0].x, 58 * std::sqrt(0.5), 1e-3);
  EXPECT_EQ(pos[0].y, 0);
  layout.step(one, pos, false, 0);
  EXPECT_NEAR(pos[0].x, 41.01, 0.01);  // one node: nothing moves

  // Two nodes on one point part along ((0 + 1) x 0.01, 0.01).
  GraphModel two;
  connection::ensure_graph_node(two, "a");
  connection::ensure_graph_node(two, "b");
  GraphPositions same{{0, {5, 5}}, {1, {5, 5}}};
  ForceLayout hot;
  hot.step(two, same, false, 0);
  EXPECT_GT(same[0].x, 5);
  EXPECT_NEAR(same[0].x - 5, same[0].y - 5, 1e-3);
  EXPECT_NEAR(same[1].x - 5, -(same[0].x - 5), 1e-3);

  // The dragged node stays put, the other moves, a settled layout wakes.
  GraphPositions apart{{0, {0, 0}}, {1, {30, 0}}};
  ForceLayout calm;
  calm.settled = true;
  calm.temperature = 0.5f;
  calm.step(two, apart, false, 0);
  EXPECT_EQ(apart[1], (WorldPos{30, 0}));  // settled: no work
  calm.step(two, apart, true, 0);
  EXPECT_EQ(apart[0], (WorldPos{0, 0}));
  EXPECT_GT(apart[1].x, 30);
  EXPECT_FALSE(calm.settled);
  EXPECT_NEAR(calm.temperature, 25 * 0.97, 1e-4);

  // Non-finite positions are never applied.
  GraphPositions bad{{0, {NAN, 0}}, {1, {1, 1}}};
  ForceLayout l2;
  l2.step(two, bad, false, 0);
  EXPECT_EQ(bad[1], (WorldPos{1, 1}));

  // Left alone, a layout comes to rest.
  GraphModel g = ring_of_four_and_a_loner();
  ForceLayout rest;
  GraphPositions p = rest.init(g);
  int steps = 0;
  while (!rest.settled && steps < 2000) {
    rest.step(g, p, false, 0);
    ++steps;
  }
  EXPECT_TRUE(rest.settled);
}

// Boards as the engine hands them over: chains, stars, dense clusters and
// isolated nodes, the shapes whose nodes used to land on one another.
struct Shape {
  const char* name;
  int nodes;
  std::vector<std::pair<int, int>> wires;
};
std::vector<Shape> board_shapes() {
  std::vector<Shape> out;
  out.push_back({"pair", 2, {{0, 1}}});
  out.push_back({"chain of twelve", 12, {}});
  for (int i = 0; i + 1 < 12; ++i) out.back().wires.push_back({i, i + 1});
  out.push_back({"star of nine", 9, {}});
  for (int i = 1; i < 9; ++i) out.back().wires.push_back({0, i});
  out.push_back({"clique of six with doubled wires", 6, {}});
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      if (i != j) out.back().wires.push_back({i, j});
  out.push_back({"ten loners", 10, {}});
  out.push_back({"two hubs sharing leaves", 40, {}});
  for (int i = 2; i < 40; ++i) {
    out.back().wires.push_back({0, i});
    out.back().wires.push_back({1, i});
  }
  return out;
}

GraphModel graph_of(const Shape& shape, int extra = 0, int prefix = 0) {
  GraphModel g;
  for (int i = 0; i < shape.nodes + extra; ++i)
    connection::ensure_graph_node(g, "node-" + std::to_string(prefix) + "-" + std::to_string(i));
  for (auto [a, b] : shape.wires) connection::add_graph_edge(g, g.nodes[a].id, g.nodes[b].id, {"Comms", ""});
  return g;
}

float closest_pair(const GraphPositions& pos, size_t count) {
  float best = 1e9f;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j)
      best = std::min(best, std::hypot(pos.at(i).x - pos.at(j).x, pos.at(i).y - pos.at(j).y));
  return best;
}

TEST(GuiGraphLayout, AtRestNoTwoNodesStandCloserThanTheGap) {
  for (const Shape& shape : board_shapes()) {
    const GraphModel g = graph_of(shape);
    // Left to the frames' steps, and settled at once (as FIT does).
    ForceLayout stepped;
    GraphPositions a = stepped.init(g);
    for (int s = 0; s < 3000 && !stepped.settled; ++s) stepped.step(g, a, false, 0);
    EXPECT_TRUE(stepped.settled) << shape.name;
    EXPECT_GE(closest_pair(a, g.nodes.size()), kNodeGap) << shape.name;
    ForceLayout fitted;
    GraphPositions b = fitted.init(g);
    fitted.settle(g, b);
    EXPECT_GE(closest_pair(b, g.nodes.size()), kNodeGap) << shape.name;
  }
  // Every node on one point: all parted, every run the same way.
  GraphPositions heap, again;
  for (uint32_t i = 0; i < 7; ++i) heap[i] = again[i] = {3, 3};
  separate_nodes(heap, 7, kNodeGap);
  separate_nodes(again, 7, kNodeGap);
  EXPECT_GE(closest_pair(heap, 7), kNodeGap - 1e-3f);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(heap[i], again[i]);
  // A fixed node and pinned ones stay; the free one takes the whole move.
  GraphPositions three{{0, {0, 0}}, {1, {10, 0}}, {2, {0, 10}}};
  separate_nodes(three, 3, kNodeGap, 0u, {false, false, true});
  EXPECT_EQ(three[0], (WorldPos{0, 0}));
  EXPECT_EQ(three[2], (WorldPos{0, 10}));
  EXPECT_GE(closest_pair(three, 3) + 1e-3f, std::min(kNodeGap, 10.0f));  // the fixed pair cannot part
  EXPECT_GE(std::hypot(three[1].x, three[1].y), kNodeGap);
  EXPECT_GE(std::hypot(three[1].x, three[1].y - 10), kNodeGap);
}

TEST(GuiGraphLayout, AReloadKeepsTheKnownNodesWhereTheyStood) {
  for (const Shape& shape : board_shapes()) {
    const GraphModel before = graph_of(shape);
    ForceLayout layout;
    GraphPositions pos = layout.init(before);
    layout.settle(before, pos);

    struct Reload {
      const char* what;
      GraphModel graph;
      size_t known;  // the first `known` nodes are those of `before`
    };
    GraphModel grown = graph_of(shape, 3);
    connection::add_graph_edge(grown, grown.nodes[0].id, grown.nodes[shape.nodes].id, {"Comms", ""});
    // The engine lists the nodes in another order: the id, not the index, keeps the place.
    GraphModel reordered;
    for (int i = shape.nodes - 1; i >= 0; --i) connection::ensure_graph_node(reordered, before.nodes[i].id);
    std::vector<Reload> reloads;
    reloads.push_back({"the same graph", graph_of(shape), before.nodes.size()});
    reloads.push_back({"three new nodes, one wired", grown, before.nodes.size()});
    reloads.push_back({"the same nodes listed backwards", reordered, 0});
    for (auto& reload : reloads) {
      ForceLayout again = layout;
      GraphPositions next = again.carry_over(before, pos, reload.graph);
      // As many frames as it takes the new nodes to come to rest.
      for (int s = 0; s < 3000 && !again.settled; ++s) again.step(reload.graph, next, false, 0);
      EXPECT_TRUE(again.settled) << shape.name << ": " << reload.what;
      for (uint32_t i = 0; i < reload.graph.nodes.size(); ++i) {
        for (uint32_t j = 0; j < before.nodes.size(); ++j) {
          if (before.nodes[j].id != reload.graph.nodes[i].id) continue;
          EXPECT_EQ(next.at(i), pos.at(j)) << shape.name << ": " << reload.what << " moved " << before.nodes[j].id;
        }
      }
      EXPECT_GE(closest_pair(next, reload.graph.nodes.size()), kNodeGap) << shape.name << ": " << reload.what;
    }
    // A reload while the layout still moves: it moves on just as it would have.
    ForceLayout moving;
    GraphPositions hot = moving.init(before);
    for (int s = 0; s < 5; ++s) moving.step(before, hot, false, 0);
    ForceLayout reloaded = moving;
    GraphPositions carried = reloaded.carry_over(before, hot, graph_of(shape));
    for (int s = 0; s < 20; ++s) {
      moving.step(before, hot, false, 0);
      reloaded.step(before, carried, false, 0);
    }
    EXPECT_EQ(carried, hot) << shape.name;
    // A graph of other nodes is laid out afresh: the spiral.
    ForceLayout other = layout;
    const GraphModel strangers = graph_of(shape, 0, 1);
    EXPECT_EQ(other.carry_over(before, pos, strangers), ForceLayout{}.init(strangers)) << shape.name;
  }
}

}  // namespace
}  // namespace vumo::gui::canvas
