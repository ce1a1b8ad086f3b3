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
#include "vumo/protocol/components.hpp"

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

// The view's three systems in the order the client runs them.
void graph_frame(ecs::World& world) {
  tick_graph_view(world);
  draw_graph_view(world);
  apply_graph_view_intents(world);
}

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
  apply_graph_view_action(view, GraphViewAction::Fit, panel, {}, spawn);
  EXPECT_TRUE(view.layout.settled);  // brought to rest first
  EXPECT_NE(view.viewport.zoom, 1.0f);
  apply_graph_view_action(view, GraphViewAction::Relayout, panel, {}, spawn);
  EXPECT_EQ(view.positions.size(), 7u);
  apply_graph_view_action(view, GraphViewAction::Retry, panel, {}, spawn);
  EXPECT_EQ(loader.started.size(), 1u);
  EXPECT_TRUE(view.in_flight);
}

// FIT puts every dot and label inside the area the toolbar, the hint line,
// the side panel and the bottom chrome leave, at the window sizes the
// client meets, for graphs wide, tall, lone and hot from the spiral.
TEST(GuiGraphView, FitShowsEveryNodeInsideTheFreeArea) {
  struct Window {
    const char* name;
    Rect panel;
    float right, bottom;
  };
  const Window windows[] = {
      {"1280x800 with the palette", {{0, 36}, {1280, 800}}, 0, 62},
      {"1024x700 with palette and tray", {{0, 36}, {1024, 700}}, 0, 150},
      {"1024x700 beside the side panel", {{0, 36}, {1024, 700}}, 410, 62},
      {"2560x1440", {{0, 36}, {2560, 1440}}, 0, 62},
  };
  struct Graph {
    const char* name;
    GraphModel graph;
    std::optional<GraphPositions> positions;  // none: as the layout leaves them
  };
  std::vector<Graph> graphs;
  graphs.push_back({"the sample", connection::build_sample_graph(), std::nullopt});
  GraphModel wide;
  for (const char* id : {"left-most-node-with-a-long-name", "right"}) connection::ensure_graph_node(wide, id);
  graphs.push_back({"wide", wide, GraphPositions{{0, {-900, 0}}, {1, {900, 40}}}});
  GraphModel tall;
  for (const char* id : {"top", "middle", "bottom"}) connection::ensure_graph_node(tall, id);
  graphs.push_back({"tall", tall, GraphPositions{{0, {0, -700}}, {1, {10, 0}}, {2, {0, 700}}}});
  GraphModel lone;
  connection::ensure_graph_node(lone, "lone");
  graphs.push_back({"lone", lone, std::nullopt});
  GraphModel chain;
  for (int i = 0; i < 14; ++i) connection::ensure_graph_node(chain, "chain-" + std::to_string(i));
  for (int i = 0; i + 1 < 14; ++i)
    connection::add_graph_edge(chain, chain.nodes[i].id, chain.nodes[i + 1].id, {"Comms", ""});
  graphs.push_back({"chain of fourteen", chain, std::nullopt});

  for (const Window& w : windows) {
    for (const Graph& g : graphs) {
      GraphViewState view;
      Loader loader;
      replace_graph(view, g.graph, GraphLoaded::Live);
      if (g.positions) view.positions = *g.positions;
      view.cover_right = w.right;
      view.cover_bottom = w.bottom;
      apply_graph_view_action(view, GraphViewAction::Fit, w.panel, {}, loader.spawner());
      const Rect free = graph_free_area(w.panel, w.right, w.bottom);
      EXPECT_GE(free.min.y, w.panel.min.y + 10 + 42 + 9) << w.name;  // under the toolbar and the hint
      EXPECT_EQ(free.max.y, w.panel.max.y - w.bottom) << w.name;
      EXPECT_EQ(free.max.x, w.panel.max.x - w.right) << w.name;
      // The frames after FIT: the layout holds still, so the fit holds.
      ui::RecordingPainter painter;
      for (int f = 0; f < 30; ++f) draw_graph_panel(view, painter, w.panel, {});
      const float rho = view.style.node_radius * std::clamp(view.viewport.zoom, 0.5f, 2.0f);
      for (uint32_t i = 0; i < view.graph.nodes.size(); ++i) {
        const ui::Vec2 s = world_to_screen(view.viewport, w.panel.centre(), view.positions.at(i));
        const float half = std::max(rho, graph_label_width(view.graph.nodes[i].label) / 2);
        const std::string where = std::string(w.name) + ", " + g.name + ", node " + view.graph.nodes[i].id;
        EXPECT_GE(s.x - half, free.min.x) << where;
        EXPECT_LE(s.x + half, free.max.x) << where;
        EXPECT_GE(s.y - rho, free.min.y) << where;
        EXPECT_LE(s.y + rho + 2 + kGraphLabelPoints, free.max.y) << where;
      }
    }
  }
}

// A reload keeps the nodes the view already had where they stood, and a
// change of the board's nodes or wires asks for one (once no load is in
// flight, and only of a live graph).
TEST(GuiGraphView, TheBoardChangingReloadsAndKnownNodesKeepTheirPlaces) {
  GraphViewState view;
  Loader loader;
  const auto spawn = loader.spawner();
  const Clock::time_point t0{};
  graph_view_tick(view, kEngine, t0, spawn);
  ASSERT_EQ(loader.started.size(), 1u);
  loader.succeed();
  graph_view_tick(view, kEngine, t0 + 1s, spawn);
  ASSERT_EQ(view.loaded, GraphLoaded::Live);
  for (int i = 0; i < 400 && !view.layout.settled; ++i) view.layout.step(view.graph, view.positions, false, 0);
  const GraphPositions before = view.positions;

  // The same board again: nothing moves. One more node: the rest stay.
  loader.succeed();
  graph_view_tick(view, kEngine, t0 + 2s, spawn);
  EXPECT_EQ(view.positions, before);
  GraphModel grown = connection::build_sample_graph();
  connection::ensure_graph_node(grown, "newcomer");
  connection::add_graph_edge(grown, grown.nodes[0].id, "newcomer", {"Comms", ""});
  loader.tx.send(connection::GraphLoaded{grown, "http://e"});
  graph_view_tick(view, kEngine, t0 + 3s, spawn);
  ui::RecordingPainter painter;
  for (int f = 0; f < 200; ++f) draw_graph_panel(view, painter, {{0, 36}, {1280, 800}}, {});
  for (const auto& [i, p] : before) EXPECT_EQ(view.positions.at(i), p) << view.graph.nodes[i].id;
  EXPECT_EQ(view.positions.size(), before.size() + 1);

  struct Board {
    const char* what;
    uint64_t shape;
    bool reloads;
  };
  ecs::World world;
  world.spawn(protocol::NodeId{"n1"}, protocol::NodeName{"Alpha"});
  const uint64_t one = board_shape(world);
  const ecs::Entity wire = world.spawn(protocol::WireLink{"n1", "n2"}, protocol::WireKind::Comms);
  const uint64_t wired = board_shape(world);
  world.insert(wire, protocol::WireKind::DataAccess);
  const uint64_t rekinded = board_shape(world);
  world.spawn(protocol::NodeId{"n2"}, protocol::NodeName{"Beta"});
  const uint64_t two = board_shape(world);
  ecs::World backwards;  // the same board, made in another order
  backwards.spawn(protocol::NodeId{"n2"}, protocol::NodeName{"Beta"});
  backwards.spawn(protocol::WireLink{"n1", "n2"}, protocol::WireKind::DataAccess);
  backwards.spawn(protocol::NodeId{"n1"}, protocol::NodeName{"Alpha"});
  const Board boards[] = {
      {"first seen", one, false}, {"the same", one, false},
      {"a wire", wired, true},    {"the wire's kind", rekinded, true},
      {"a node", two, true},      {"in another order", board_shape(backwards), false},
  };
  Clock::time_point t = t0 + 10s;
  for (const Board& b : boards) {
    const size_t loads = loader.started.size();
    note_board_shape(view, b.shape);
    graph_view_tick(view, kEngine, t, spawn);
    EXPECT_EQ(loader.started.size(), loads + (b.reloads ? 1 : 0)) << b.what;
    if (view.in_flight) {
      // A change seen while a load runs waits for it, then loads again.
      note_board_shape(view, b.shape ^ 1);
      graph_view_tick(view, kEngine, t, spawn);
      EXPECT_EQ(loader.started.size(), loads + 1) << b.what;
      loader.succeed();
      graph_view_tick(view, kEngine, t, spawn);
      EXPECT_EQ(loader.started.size(), loads + 2) << b.what;
      loader.succeed();
      note_board_shape(view, b.shape);
      graph_view_tick(view, kEngine, t, spawn);
      EXPECT_EQ(loader.started.size(), loads + 3) << b.what;
      loader.succeed();
      graph_view_tick(view, kEngine, t, spawn);
    }
    t += 1s;
  }
  // A sample asked for stays: the board's changes are the live graph's.
  apply_graph_view_action(view, GraphViewAction::LoadSample, {{0, 36}, {1280, 800}}, t, spawn);
  const size_t loads = loader.started.size();
  note_board_shape(view, 12345);
  graph_view_tick(view, kEngine, t, spawn);
  EXPECT_EQ(loader.started.size(), loads);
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
  frame.run(in, [&] { graph_frame(world); });
  in.mouse_down[0] = true;
  frame.run(in, [&] { graph_frame(world); });
  in.mouse_down[0] = false;
  frame.run(in, [&] { graph_frame(world); });
  EXPECT_EQ(world.init_resource<CanvasState>().model.ui.selection, std::set<std::string>{"agent-7"});
  EXPECT_FALSE(world.init_resource<CanvasState>().model.ui.selected_wire);

  // In another view mode the graph view does nothing.
  world.insert_resource(ViewMode{0});
  world.init_resource<CanvasState>().model.ui.selection.clear();
  frame.run(in, [&] { graph_frame(world); });
  in.mouse_down[0] = true;
  frame.run(in, [&] { graph_frame(world); });
  in.mouse_down[0] = false;
  frame.run(in, [&] { graph_frame(world); });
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
  std::vector<GraphViewAction> answers = {GraphViewAction::LoadSample, GraphViewAction::Fit, GraphViewAction::Refresh};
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
  Loader loader;
  world.insert_resource(GraphLoader{loader.spawner()});

  ui::HeadlessFrame frame(1280, 800);
  frame.run({}, [&] { graph_frame(world); });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].piece, "loading");
  EXPECT_EQ(asked[0].area.min, (ui::Vec2{24, 60}));  // inset 24 from the area below the top bar
  EXPECT_EQ(asked[0].area.max, (ui::Vec2{1256, 776}));
  EXPECT_EQ(view.loaded, GraphLoaded::Sample);
  EXPECT_FALSE(view.in_flight);

  const float zoom = view.viewport.zoom;
  frame.run({}, [&] { graph_frame(world); });
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].piece, "toolbar");
  EXPECT_EQ(asked[1].area.min, (ui::Vec2{12, 46}));  // the header strip
  EXPECT_EQ(asked[1].area.max.x, 1268.0f);
  EXPECT_NE(view.viewport.zoom, zoom);  // fitted to the area

  frame.run({}, [&] { graph_frame(world); });
  EXPECT_TRUE(view.in_flight);  // refreshed at once, the graph kept while it loads
  EXPECT_EQ(view.loaded, GraphLoaded::Sample);
  // Through the world's loader, for the target the view follows.
  ASSERT_EQ(loader.started.size(), 1u);
  EXPECT_EQ(loader.started[0], EngineAuth(std::string("no engine")));
}

// Drawing alone starts nothing and changes no selection: the loads are
// the tick's, and what the frame asked for waits for the apply.
TEST(GuiGraphView, TheDrawStartsNoLoadAndLeavesWhatWasAskedForTheApply) {
  ecs::World world;
  world.insert_resource(ViewMode{1});
  world.insert_resource(connection::OperatorApi{"", kEngine});
  Loader loader;
  world.insert_resource(GraphLoader{loader.spawner()});
  world.insert_resource(GraphViewChrome{nullptr, [](const GraphViewState&, const Rect&, Clock::time_point) {
                                          return std::optional<GraphViewAction>(GraphViewAction::Retry);
                                        }});
  ui::HeadlessFrame frame(1280, 800);
  frame.run({}, [&] { draw_graph_view(world); });
  EXPECT_TRUE(loader.started.empty());
  EXPECT_EQ(world.init_resource<GraphViewIntents>().asked, GraphViewAction::Retry);
  EXPECT_EQ(world.init_resource<GraphViewIntents>().panel.min, (ui::Vec2{0, 36}));

  apply_graph_view_intents(world);  // the retry: one load, through the world's loader
  ASSERT_EQ(loader.started.size(), 1u);
  EXPECT_FALSE(world.init_resource<GraphViewIntents>().asked);  // taken
  tick_graph_view(world);  // the first tick adopts the target and finds the retry's load in flight
  EXPECT_EQ(loader.started.size(), 1u);
}

}  // namespace
}  // namespace vumo::gui::canvas
