#include "vumo/gui/canvas/graph_view.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::canvas {
namespace {

constexpr int kStepsPerFrame = 3;
// Air between the fitted diagram and the free area's edges.
constexpr float kFitAir = 8.0f;
// The header strip holds the toolbar row, then the hint line at its foot.
constexpr float kHeaderRow = 42.0f;
// Below the logo bar.
constexpr float kTopBar = 36.0f;

bool same_target(const EngineAuth& a, const EngineAuth& b) { return a == b; }

uint64_t text_digest(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

// Spreads a digest's bits, so that a sum of them tells sets apart.
uint64_t mix(uint64_t h) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

void clear_loaded(GraphViewState& view) {
  view.loaded = GraphLoaded::Nothing;
  view.live_label.clear();
  view.error.reset();
  view.graph = {};
  view.positions = {};
  view.layout = ForceLayout{};
  view.dragging = false;
}

void take_outcome(GraphViewState& view, GraphLoadOutcome outcome) {
  view.in_flight = false;
  if (auto* failure = std::get_if<connection::GraphLoadFailure>(&outcome)) {
    view.failures =
        !view.error ? 1 : (view.failures == std::numeric_limits<uint32_t>::max() ? view.failures : view.failures + 1);
    view.error = std::move(*failure);
    return;
  }
  auto& loaded = std::get<connection::GraphLoaded>(outcome);
  view.error.reset();
  view.live_label = loaded.base_url;
  replace_graph(view, std::move(loaded.graph), GraphLoaded::Live);
}

// The toolbar over a loaded graph, else the loading panel, in a frame of
// their own so their buttons take the pointer before the canvas does.
std::optional<GraphViewAction> draw_graph_chrome(const GraphViewState& view, const Rect& rect, Clock::time_point now,
                                                 const GraphViewChrome& chrome) {
  const bool loaded = view.loaded != GraphLoaded::Nothing;
  const GraphViewChrome::Piece& piece = loaded ? chrome.toolbar : chrome.loading_panel;
  if (!piece) return std::nullopt;
  // The header strip over a graph; the placeholder's column inset from the whole area.
  const Rect area = loaded ? Rect{{rect.min.x + 12, rect.min.y + 10}, {rect.max.x - 12, rect.min.y + 10 + kHeaderRow}}
                           : Rect{{rect.min.x + 24, rect.min.y + 24}, {rect.max.x - 24, rect.max.y - 24}};
  ui::AreaStyle style;
  style.fill = theme::kNone;
  style.padding = 0;
  const ui::Vec2 size{area.max.x - area.min.x, area.max.y - area.min.y};
  ui::Area frame(loaded ? "graph-toolbar" : "graph-loading", area.min, size, style);
  return piece(view, area, now);
}

}  // namespace

GraphLoadSpawner graph_load_worker_spawner() {
  return [](EngineAuth target, base::Sender<GraphLoadOutcome> tx) {
    common::spawn_worker("gui-graph", [target = std::move(target), tx = std::move(tx)](std::stop_token) {
      connection::run_graph_load_worker(tx, target);
    });
  };
}

std::chrono::seconds graph_retry_delay(uint32_t failures) {
  const uint32_t n = std::min<uint32_t>(failures, 4);
  return std::chrono::seconds(std::min<uint32_t>(1u << n, 15));
}

void start_graph_load(GraphViewState& view, Clock::time_point now, const GraphLoadSpawner& spawn) {
  view.last_attempt = now;
  if (view.in_flight) return;
  view.in_flight = true;
  spawn(view.target, view.tx);
}

void replace_graph(GraphViewState& view, GraphModel graph, GraphLoaded loaded) {
  view.positions = view.layout.carry_over(view.graph, view.positions, graph);
  view.graph = std::move(graph);
  view.loaded = loaded;
  view.dragging = false;
}

void graph_view_tick(GraphViewState& view, const EngineAuth& target, Clock::time_point now,
                     const GraphLoadSpawner& spawn) {
  if (!same_target(view.target, target)) {
    view.target = target;
    if (view.started) {
      clear_loaded(view);
      start_graph_load(view, now, spawn);
    }
  }
  while (auto outcome = view.rx->try_recv()) take_outcome(view, std::move(*outcome));
  if (!view.started) {
    view.started = true;
    start_graph_load(view, now, spawn);
  }
  if (view.board_changed && view.loaded == GraphLoaded::Live && !view.in_flight) {
    view.board_changed = false;
    start_graph_load(view, now, spawn);
  }
  if (view.error && !view.in_flight) {
    if (!view.last_attempt) {
      start_graph_load(view, now, spawn);
    } else if (std::chrono::duration_cast<std::chrono::seconds>(now - *view.last_attempt) >=
               graph_retry_delay(view.failures)) {
      start_graph_load(view, now, spawn);
    }
  }
}

void apply_graph_view_action(GraphViewState& view, GraphViewAction action, const Rect& panel, Clock::time_point now,
                             const GraphLoadSpawner& spawn) {
  switch (action) {
    case GraphViewAction::Retry:
    case GraphViewAction::Refresh:
      start_graph_load(view, now, spawn);
      break;
    case GraphViewAction::LoadSample:
      replace_graph(view, connection::build_sample_graph(), GraphLoaded::Sample);
      break;
    case GraphViewAction::Relayout:
      view.positions = view.layout.init(view.graph);
      break;
    case GraphViewAction::Fit: {
      if (view.positions.empty()) break;
      // A layout still moving would carry nodes out of the fitted view.
      view.layout.settle(view.graph, view.positions);
      view.viewport =
          fit_graph_viewport(view.graph, view.positions, panel,
                             graph_free_area(panel, view.cover_right, view.cover_bottom), view.style.node_radius);
      break;
    }
  }
}

uint64_t board_shape(ecs::World& world) {
  namespace pc = protocol;
  uint64_t shape = 0;
  for (auto [e, id, name] : world.view<const pc::NodeId, const pc::NodeName>()) {
    (void)e;
    shape += mix(text_digest(id.value) ^ mix(text_digest(name.value)));
  }
  for (auto [e, link] : world.view<const pc::WireLink>()) {
    const auto* kind = world.get<pc::WireKind>(e);
    const uint64_t k = kind != nullptr ? static_cast<uint64_t>(*kind) + 1 : 0;
    shape += mix(mix(text_digest(link.from_id) + 1) ^ text_digest(link.to_id) ^ (k << 56));
  }
  return shape;
}

void note_board_shape(GraphViewState& view, uint64_t shape) {
  if (view.board_seen && *view.board_seen != shape) view.board_changed = true;
  view.board_seen = shape;
}

Rect graph_free_area(const Rect& panel, float cover_right, float cover_bottom) {
  const float top = std::min(panel.min.y + 10 + kHeaderRow + theme::kMinTextPoints + 4, panel.max.y - 1);
  const float right = std::max(panel.max.x - cover_right, panel.min.x + 1);
  const float bottom = std::max(panel.max.y - cover_bottom, top + 1);
  return {{panel.min.x, top}, {right, bottom}};
}

GraphViewport fit_graph_viewport(const GraphModel& graph, const GraphPositions& positions, const Rect& panel,
                                 const Rect& free, float node_radius) {
  GraphViewport out;
  float lo_x = std::numeric_limits<float>::max(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  float half_label = 0;
  bool any = false;
  for (uint32_t i = 0; i < graph.nodes.size(); ++i) {
    const auto it = positions.find(i);
    if (it == positions.end()) continue;
    any = true;
    lo_x = std::min(lo_x, it->second.x);
    lo_y = std::min(lo_y, it->second.y);
    hi_x = std::max(hi_x, it->second.x);
    hi_y = std::max(hi_y, it->second.y);
    half_label = std::max(half_label, graph_label_width(graph.nodes[i].label) / 2);
  }
  if (!any) return out;
  // Room for the largest dot (twice the radius, zoomed in) round each
  // centre, and for the label under it.
  const float dot = 2 * node_radius;
  const float side = std::max(dot, half_label) + kFitAir, top = dot + kFitAir;
  const float foot = dot + 2 + kGraphLabelPoints + kFitAir;
  const float w = std::max(free.max.x - free.min.x - 2 * side, 1.0f);
  const float h = std::max(free.max.y - free.min.y - top - foot, 1.0f);
  const float span_x = std::max(hi_x - lo_x, 1.0f), span_y = std::max(hi_y - lo_y, 1.0f);
  out.zoom = std::clamp(std::min(w / span_x, h / span_y), 0.1f, 4.0f);
  const ui::Vec2 centre = panel.centre();
  const ui::Vec2 inner{free.min.x + side + w / 2, free.min.y + top + h / 2};
  out.pan = {(lo_x + hi_x) / 2 - (inner.x - centre.x) / out.zoom, (lo_y + hi_y) / 2 - (inner.y - centre.y) / out.zoom};
  return out;
}

std::optional<std::string> draw_graph_panel(GraphViewState& view, ui::Painter& painter, const Rect& rect,
                                            const GraphPointer& pointer) {
  if (view.loaded == GraphLoaded::Nothing) {
    painter.rect_filled(rect.min, rect.max, view.style.background, 0);
    return std::nullopt;
  }
  for (int i = 0; i < kStepsPerFrame; ++i)
    view.layout.step(view.graph, view.positions, view.dragging, view.dragged_node);
  const auto outcome = draw_graph_canvas(painter, rect, view.graph, view.positions, view.viewport, view.style,
                                         view.dragging, view.dragged_node, pointer);
  std::optional<std::string> clicked;
  if (outcome.drag_started) {
    view.dragging = true;
    view.dragged_node = *outcome.drag_started;
  }
  if (outcome.moved) {
    if (auto it = view.positions.find(outcome.moved->first); it != view.positions.end())
      it->second = outcome.moved->second;
  }
  if (outcome.drag_stopped) view.dragging = false;
  if (outcome.clicked && *outcome.clicked < view.graph.nodes.size()) clicked = view.graph.nodes[*outcome.clicked].id;
  painter.text_styled({rect.min.x + 12, rect.min.y + 10 + kHeaderRow}, theme::kTextMuted, kGraphHint,
                      ui::FontFace::Mono, theme::kMinTextPoints);
  return clicked;
}

GraphViewIntents draw_graph_frame(GraphViewState& view, const GraphViewChrome* chrome, const Rect& rect,
                                  const GraphPointer& pointer, Clock::time_point now) {
  GraphViewIntents out;
  out.panel = rect;
  auto painter = ui::background_painter();
  out.clicked = draw_graph_panel(view, painter, rect, pointer);
  if (chrome != nullptr) out.asked = draw_graph_chrome(view, rect, now, *chrome);
  return out;
}

void tick_graph_view(ecs::World& world) {
  world.init_resource<GraphViewIntents>() = {};
  if (world.init_resource<ViewMode>().value != 1) return;
  const CanvasCover cover = world.init_resource<CanvasCover>();
  auto& view = world.init_resource<GraphViewState>();
  const auto* api = world.get_resource<connection::OperatorApi>();
  const EngineAuth target = api != nullptr ? api->target : EngineAuth(std::string(kGraphTargetUnresolved));
  note_board_shape(view, board_shape(world));
  view.cover_right = cover.right;
  // The engine log stands at the foot's left: a fitted node keeps above it.
  view.cover_bottom = std::max(cover.bottom, cover.log);
  graph_view_tick(view, target, Clock::now(), world.init_resource<GraphLoader>().spawn);
}

void draw_graph_view(ecs::World& world) {
  if (world.init_resource<ViewMode>().value != 1) return;
  auto& view = world.init_resource<GraphViewState>();
  const ui::PointerState ps = ui::pointer_state();
  const Rect rect{{0, kTopBar}, ui::display_size()};
  const GraphPointer pointer = view.pointer.next(rect, ps, ps.over_window);
  world.init_resource<GraphViewIntents>() =
      draw_graph_frame(view, world.get_resource<GraphViewChrome>(), rect, pointer, Clock::now());
}

void apply_graph_view_intents(ecs::World& world) {
  const GraphViewIntents intents = std::exchange(world.init_resource<GraphViewIntents>(), {});
  if (intents.clicked) {
    // The graph's pick replaces the canvas's: a wire picked there goes too.
    auto& ui = world.init_resource<CanvasState>().model.ui;
    ui.selection = {*intents.clicked};
    ui.selected_wire.reset();
  }
  if (intents.asked)
    apply_graph_view_action(world.init_resource<GraphViewState>(), *intents.asked, intents.panel, Clock::now(),
                            world.init_resource<GraphLoader>().spawn);
}

void add_graph_view(ecs::App& app) {
  app.init_resource<GraphViewState>();
  app.init_resource<GraphLoader>();
  app.init_resource<GraphViewIntents>();
  app.add_systems(ecs::PostUpdate, ecs::group(ecs::make_system("tick_graph_view", tick_graph_view),
                                              ecs::make_system("draw_graph_view", draw_graph_view),
                                              ecs::make_system("apply_graph_view_intents", apply_graph_view_intents))
                                       .chain()
                                       .in_set(std::string(ui::kInterfaceSystems)));
}

}  // namespace vumo::gui::canvas
