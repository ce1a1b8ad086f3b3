// The graph view's driver with an injected clock and loader: when loads
// start, the back-off after failures, target changes, and a clicked node
// handed to the canvas selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/graph_view.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::canvas {
namespace {

using namespace std::chrono_literals;

struct Loader {
  std::vector<EngineAuth> started;
  base::Sender<GraphLoadOutcome> tx;
  GraphLoadSpawner spawner() {
    return [this](EngineAuth target, base::Sender<GraphLoadOutcome> sender) {
      started.push_back(std::move(target));
      tx = std::move(sender);
    };
  }
  void fail() { tx.send(connection::GraphLoadFailure{"http://e", "down"}); }
  void succeed() { tx.send(connection::GraphLoaded{connection::build_sample_graph(), "http://e"}); }
};

const EngineAuth kEngine = connection::OperatorApiTarget{"http://127.0.0.1:9", "k"};

TEST(GuiGraphView, FailedLoadsBackOffTwoFourEightThenFifteen) {
  EXPECT_EQ(graph_retry_delay(1), 2s);
  EXPECT_EQ(graph_retry_delay(2), 4s);
  EXPECT_EQ(graph_retry_delay(3), 8s);
  EXPECT_EQ(graph_retry_delay(4), 15s);
  EXPECT_EQ(graph_retry_delay(90), 15s);

  GraphViewState view;
  Loader loader;
  const auto spawn = loader.spawner();
  const Clock::time_point t0{};
  graph_view_tick(view, kEngine, t0, spawn);
  ASSERT_EQ(loader.started.size(), 1u);
  EXPECT_EQ(loader.started[0], kEngine);
  graph_view_tick(view, kEngine, t0 + 100ms, spawn);
  EXPECT_EQ(loader.started.size(), 1u);  // in flight: never doubled

  // Each failure waits the next delay after the attempt it ended.
  Clock::duration attempt{};
  const Clock::duration delays[] = {2s, 4s, 8s, 15s, 15s};
  for (size_t n = 0; n < std::size(delays); ++n) {
    loader.fail();
    graph_view_tick(view, kEngine, t0 + attempt + 500ms, spawn);
    EXPECT_EQ(view.failures, n + 1);
    EXPECT_EQ(view.error->message, "down");
    graph_view_tick(view, kEngine, t0 + attempt + delays[n] - 1ms, spawn);
    EXPECT_EQ(loader.started.size(), n + 1) << n;
    attempt += delays[n];
    graph_view_tick(view, kEngine, t0 + attempt, spawn);
    EXPECT_EQ(loader.started.size(), n + 2) << n;
  }
  // A success clears the error; the next failure counts from 1 again.
  loader.succeed();
  graph_view_tick(view, kEngine, t0 + attempt + 1s, spawn);
  EXPECT_FALSE(view.error.has_value());
  EXPECT_EQ(view.loaded, GraphLoaded::Live);
  EXPECT_EQ(view.positions.size(), 7u);
  graph_view_tick(view, kEngine, t0 + attempt + 60s, spawn);
  EXPECT_EQ(loader.started.size(), 6u);  // a success is not refreshed by itself
  apply_graph_view_action(view, GraphViewAction::Refresh, {}, t0 + attempt + 61s, spawn);
  loader.fail();
  graph_view_tick(view, kEngine, t0 + attempt + 62s, spawn);
  EXPECT_EQ(view.failures, 1u);
  EXPECT_EQ(view.loaded, GraphLoaded::Live);  // the graph stays while the refresh fails
}

TEST(GuiGraphView, ATargetChangeReloadsButNeverDoublesALoad) {
  GraphViewState view;
  Loader loader;
  const auto spawn = loader.spawner();
  const Clock::time_point t0{};
  // The first frame starts the first load.
  graph_view_tick(view, kEngine, t0, spawn);
  ASSERT_EQ(loader.started.size(), 1u);
  loader.succeed();
  graph_view_tick(view, kEngine, t0 + 1s, spawn);
  ASSERT_EQ(view.loaded, GraphLoaded::Live);

  const EngineAuth other = connection::OperatorApiTarget{"http://127.0.0.1:9", "other key"};
  graph_view_tick(view, other, t0 + 2s, spawn);
  EXPECT_EQ(view.loaded, GraphLoaded::Nothing);  // back to loading with an empty graph
  EXPECT_TRUE(view.graph.nodes.empty());
  ASSERT_EQ(loader.started.size(), 2u);
  EXPECT_EQ(loader.started[1], other);
  // A change while that load is in flight starts none; the stale answer counts.
  graph_view_tick(view, EngineAuth(std::string("no engine")), t0 + 3s, spawn);
  EXPECT_EQ(loader.started.size(), 2u);
  loader.succeed();
  graph_view_tick(view, EngineAuth(std::string("no engine")), t0 + 4s, spawn);
  EXPECT_EQ(view.loaded, GraphLoaded::Live);
  EXPECT_FALSE(view.in_flight);
  // Equal targets are no change.
  graph_view_tick(view, EngineAuth(std::string("no engine")), t0 + 5s, spawn);
  EXPECT_EQ(view.loaded, GraphLoaded::Live);
  EXPECT_EQ(loader.started.size(), 2u);
}

TEST(GuiGraphView, Actions) {
  GraphViewState view;
  Loader loader;
  const auto spawn = loader.spawner();
  const Rect panel{{0, 0}, {880, 680}};
  apply_graph_view_action(view, GraphViewAction::LoadSample, panel, {}, spawn);
  EXPECT_EQ(view.loaded, GraphLoaded::Sample);
  EXPECT_EQ(view.graph.nodes.size(), 7u);
  EXPECT_EQ(view.graph.edges.size(), 9u);
  view.positions = {{0, {-100, 0}}, {1, {300, 50}}};
  apply_graph_view_action(view, GraphViewAction::Fit, panel, {}, spawn);
  EXPECT_EQ(view.viewport.pan, (WorldPos{100, 25}));
  EXPECT_FLOAT_EQ(view.viewport.zoom, 2.0f);  // min(800 / 400, 600 / 50), clamped to 4
  apply_graph_view_action(view, GraphViewAction::Relayout, panel, {}, spawn);
  EXPECT_EQ(view.positions.size(), 7u);
  apply_graph_view_action(view, GraphViewAction::Retry, panel, {}, spawn);
  EXPECT_EQ(loader.started.size(), 1u);
  EXPECT_TRUE(view.in_flight);
}

TEST(GuiGraphView, AClickedNodeBecomesTheCanvasSelection) {
  ecs::World world;
  world.insert_resource(ViewMode{1});
  world.insert_resource(connection::OperatorApi{"", std::string("no engine")});
  world.init_resource<CanvasState>().model.ui.selection = {"old", "older"};
  world.init_resource<CanvasState>().model.ui.selected_wire = WireEnds{"old", "older"};
  auto& view = world.init_resource<GraphViewState>();
  view.target = std::string("no engine");
  view.started = true;  // no load: the sample stays
  GraphModel one;
  connection::upsert_graph_node(one, {"agent-7", "seven", std::string("Agent")});
  replace_graph(view, std::move(one), GraphLoaded::Sample);  // at (41.0, 0)

  ui::HeadlessFrame frame(1280, 800);
  // The area below the top bar: centre (640, 418).
  ui::InputFrame in;
  in.mouse_x = 681;
  in.mouse_y = 418;
  frame.run(in, [&] { draw_graph_view(world); });
  in.mouse_down[0] = true;
  frame.run(in, [&] { draw_graph_view(world); });
  in.mouse_down[0] = false;
  frame.run(in, [&] { draw_graph_view(world); });
  EXPECT_EQ(world.init_resource<CanvasState>().model.ui.selection, std::set<std::string>{"agent-7"});
  EXPECT_FALSE(world.init_resource<CanvasState>().model.ui.selected_wire);

  // In another view mode the graph view does nothing.
  world.insert_resource(ViewMode{0});
  world.init_resource<CanvasState>().model.ui.selection.clear();
  frame.run(in, [&] { draw_graph_view(world); });
  in.mouse_down[0] = true;
  frame.run(in, [&] { draw_graph_view(world); });
  in.mouse_down[0] = false;
  frame.run(in, [&] { draw_graph_view(world); });
  EXPECT_TRUE(world.init_resource<CanvasState>().model.ui.selection.empty());
}

// The view draws the loading panel until a graph is loaded and the toolbar
// over one, each in its own area, and carries out what they ask.
TEST(GuiGraphView, TheChromeGetsItsAreaAndWhatItAsksIsCarriedOut) {
  ecs::World world;
  world.insert_resource(ViewMode{1});
  world.insert_resource(connection::OperatorApi{"", std::string("no engine")});
  auto& view = world.init_resource<GraphViewState>();
  view.target = std::string("no engine");
  view.started = true;
  view.error = connection::GraphLoadFailure{"(no engine)", "no engine"};
  view.failures = 1;
  view.last_attempt = Clock::now();  // the next retry is 2 s away

  struct Asked {
    std::string piece;
    Rect area;
  };
  std::vector<Asked> asked;
  std::vector<GraphViewAction> answers = {GraphViewAction::LoadSample, GraphViewAction::Fit,
                                          GraphViewAction::Refresh};
  const auto piece = [&](std::string name) {
    return [&, name](const GraphViewState&, const Rect& area, Clock::time_point) -> std::optional<GraphViewAction> {
      asked.push_back({name, area});
      if (answers.empty()) return std::nullopt;
      const GraphViewAction next = answers.front();
      answers.erase(answers.begin());
      return next;
    };
  };
  world.insert_resource(GraphViewChrome{piece("toolbar"), piece("loading")});

  ui::HeadlessFrame frame(1280, 800);
  frame.run({}, [&] { draw_graph_view(world); });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].piece, "loading");
  EXPECT_EQ(asked[0].area.min, (ui::Vec2{24, 60}));  // inset 24 from the area below the top bar
  EXPECT_EQ(asked[0].area.max, (ui::Vec2{1256, 776}));
  EXPECT_EQ(view.loaded, GraphLoaded::Sample);
  EXPECT_FALSE(view.in_flight);

  const float zoom = view.viewport.zoom;
  frame.run({}, [&] { draw_graph_view(world); });
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].piece, "toolbar");
  EXPECT_EQ(asked[1].area.min, (ui::Vec2{12, 46}));  // the header strip
  EXPECT_EQ(asked[1].area.max.x, 1268.0f);
  EXPECT_NE(view.viewport.zoom, zoom);  // fitted to the area

  frame.run({}, [&] { draw_graph_view(world); });
  EXPECT_TRUE(view.in_flight);  // refreshed at once, the graph kept while it loads
  EXPECT_EQ(view.loaded, GraphLoaded::Sample);
}

}  // namespace
}  // namespace vumo::gui::canvas
