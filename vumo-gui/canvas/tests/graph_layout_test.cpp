// The force layout: the spiral it starts from and the steps that follow,
// checked against values worked out independently in double precision.
#include <gtest/gtest.h>

#include <cmath>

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
  const WorldPos start[] = {{25.377f, 0.0f}, {-32.4105f, 29.6907f}, {4.9609f, -56.5275f}, {40.8514f, 53.2834f},
                            {-74.9673f, -13.2606f}};
  const WorldPos after[] = {{40.0670f, -20.3088f}, {-22.6710f, 20.9626f}, {3.6098f, -27.8550f},
                            {-4.4684f, 47.9066f}, {-85.3344f, -23.5741f}};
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

}  // namespace
}  // namespace vumo::gui::canvas
