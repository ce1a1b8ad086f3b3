#pragma once
// The graph view: the board as a freely laid-out diagram loaded from the
// engine's HTTP API. Each frame the driver follows the engine API target,
// takes finished loads from the loader's channel, backs off after failures
// (2, 4, 8, then every 15 s) and never has two loads in flight; the panel
// then steps the layout, draws the canvas and hands back a clicked node as
// the new canvas selection.
//
//   graph_view_tick(view, target, now, graph_load_worker_spawner());
//   auto clicked = draw_graph_panel(view, painter, rect, pointer);

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/canvas/graph_canvas.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/connection/engine_graph.hpp"

namespace vumo::gui::canvas {

using connection::EngineAuth;
using connection::GraphLoadOutcome;

inline constexpr const char* kGraphTargetUnresolved = "engine API target not resolved yet";
inline constexpr const char* kGraphHint = "drag node = move  •  drag bg = pan  •  scroll = zoom";

// Starts one load of `target` whose outcome goes to `tx`.
using GraphLoadSpawner = std::function<void(EngineAuth target, base::Sender<GraphLoadOutcome> tx)>;
// The client's: a "gui-graph" worker running run_graph_load_worker.
GraphLoadSpawner graph_load_worker_spawner();

enum class GraphLoaded : uint8_t { Nothing, Sample, Live };

// World resource, for the whole run.
struct GraphViewState : common::Inbox<GraphLoadOutcome> {
  EngineAuth target = std::string(kGraphTargetUnresolved);
  GraphModel graph;
  GraphPositions positions;
  ForceLayout layout;
  GraphStyle style;
  GraphViewport viewport;
  bool dragging = false;
  uint32_t dragged_node = 0;

  GraphLoaded loaded = GraphLoaded::Nothing;
  std::string live_label;  // the base URL of a live graph
  std::optional<connection::GraphLoadFailure> error;
  uint32_t failures = 0;  // consecutive, saturating
  std::optional<Clock::time_point> last_attempt;
  bool in_flight = false;
  bool started = false;

  GraphPointerTracker pointer;

  // What the panel's edges have over them (the side panel at the right,
  // the bottom chrome and the open engine log at the foot), as last drawn.
  float cover_right = 0, cover_bottom = 0;
  // The board's nodes and wires as last seen (board_shape); a change asks
  // for a reload of a live graph, started once no load is in flight.
  std::optional<uint64_t> board_seen;
  bool board_changed = false;
};

// A digest of the board's node ids and names and its wires (ends and kind),
// whatever order the world holds them in.
uint64_t board_shape(ecs::World& world);
// Records the board's shape; a shape other than the last asks for a reload.
void note_board_shape(GraphViewState& view, uint64_t shape);

// The part of `panel` the diagram has to itself: below the toolbar and its
// hint line, left of `cover_right` and above `cover_bottom`.
Rect graph_free_area(const Rect& panel, float cover_right, float cover_bottom);
// The viewport (its pan the world point at the centre of `panel`) that shows
// every node of `graph` at `positions`, with its dot and its label, inside
// `free`; the zoom stays within 0.1 .. 4.
GraphViewport fit_graph_viewport(const GraphModel& graph, const GraphPositions& positions, const Rect& panel,
                                 const Rect& free, float node_radius);

// min(2^min(n, 4), 15) seconds after the n-th consecutive failure.
std::chrono::seconds graph_retry_delay(uint32_t failures);

// Reconciles the target, drains finished loads, starts the first load, the
// retries that are due and the reload a board change asked for.
void graph_view_tick(GraphViewState& view, const EngineAuth& target, Clock::time_point now,
                     const GraphLoadSpawner& spawn);

// Starts a load now unless one is in flight.
void start_graph_load(GraphViewState& view, Clock::time_point now, const GraphLoadSpawner& spawn);

// A new graph: the nodes the last one had keep their places, the layout
// starts from the spiral when it knew none of them.
void replace_graph(GraphViewState& view, GraphModel graph, GraphLoaded loaded);

// What the toolbar and the placeholder ask of the view. Fit first brings the
// layout to rest, so what it shows stays shown.
enum class GraphViewAction : uint8_t { Retry, LoadSample, Refresh, Fit, Relayout };
void apply_graph_view_action(GraphViewState& view, GraphViewAction action, const Rect& panel, Clock::time_point now,
                             const GraphLoadSpawner& spawn);

// World resource: the graph view's toolbar (over a loaded graph, in its
// header strip) and its loading panel (while nothing is loaded), drawn by
// the side panel's room into the area they are given; each hands back what
// the operator asked for this frame, which the view carries out.
struct GraphViewChrome {
  using Piece =
      std::function<std::optional<GraphViewAction>(const GraphViewState&, const Rect& area, Clock::time_point now)>;
  Piece toolbar;
  Piece loading_panel;
};

// One frame of the panel: three layout steps, the canvas, its outcome
// applied and the hint line. Without a graph it paints only the background
// (the loading panel goes over it). Returns the id of a node clicked this
// frame.
std::optional<std::string> draw_graph_panel(GraphViewState& view, ui::Painter& painter, const Rect& rect,
                                            const GraphPointer& pointer);

// World resource: how the view starts a load (the client's: a worker).
struct GraphLoader {
  GraphLoadSpawner spawn = graph_load_worker_spawner();
};

// What a frame of the view asks for: a node clicked, the chrome's action
// and the panel it was drawn over.
struct GraphViewIntents {
  std::optional<std::string> clicked;
  std::optional<GraphViewAction> asked;
  Rect panel;
};

// One frame painted over `rect`: the panel, then the chrome of `chrome`
// (none: no chrome); it starts nothing and hands back what was asked.
GraphViewIntents draw_graph_frame(GraphViewState& view, const GraphViewChrome* chrome, const Rect& rect,
                                  const GraphPointer& pointer, Clock::time_point now);

// The windowed client's systems, in this order, while ViewMode is 1:
// tick_graph_view follows the engine API target and the board and starts
// the loads due (through GraphLoader); draw_graph_view fills the area below
// the top bar and leaves what was asked in GraphViewIntents;
// apply_graph_view_intents carries it out: a clicked node becomes the canvas
// selection, an action is applied to the view.
void tick_graph_view(ecs::World& world);
void draw_graph_view(ecs::World& world);
void apply_graph_view_intents(ecs::World& world);
void add_graph_view(ecs::App& app);

}  // namespace vumo::gui::canvas
