#pragma once
// The graph view's toolbar (REFRESH, FIT, RELAYOUT, the source line, the
// failure line) and the loading panel shown while no graph is loaded (the
// failure and the countdown to the next attempt, RETRY NOW, SHOW SAMPLE).
// The graph view owns the fetch, the layout, the camera and the sample;
// these pieces draw a copy of its fields and hand back what the operator
// asked for.
//
//   add_graph_view_chrome(app);  // fills the graph view's GraphViewChrome

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/canvas/graph_view.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

using GraphClock = std::chrono::steady_clock;

struct GraphFailure {
  std::string what;
  std::string detail;
  uint32_t failures = 0;  // failed fetches so far
};

enum class GraphSourceKind : uint8_t { None, Sample, Live };
struct GraphSource {
  GraphSourceKind kind = GraphSourceKind::None;
  std::string label;  // live only
};

// The graph view's fields these pieces read or write.
struct GraphViewFields {
  size_t node_count = 0;
  size_t edge_count = 0;
  std::unordered_map<std::string, ui::Vec2> positions;  // by node id
  ui::Vec2 view_centre;
  float zoom = 1.0f;
  bool loading = false;
  GraphSource source;
  std::optional<GraphFailure> last_failure;
  std::optional<GraphClock::time_point> last_attempt;
};

struct GraphToolbarIntent {
  bool refresh = false;
  bool fit = false;
  bool relayout = false;
};

struct LoadingPanelIntent {
  bool retry_now = false;
  bool show_sample = false;
};

// The automatic retry's wait after `failures` failed fetches: 1, 2, 4, 8,
// then 15 seconds.
std::chrono::seconds graph_retry_delay(uint32_t failures);
// Whole seconds left before the next attempt, at least 1.
int64_t graph_retry_countdown(uint32_t failures, std::optional<GraphClock::time_point> last_attempt,
                              GraphClock::time_point now);

std::string graph_status_text(const GraphViewFields& g);
std::string graph_failure_line(const GraphFailure& f);
// "retrying…" while loading, else "retrying in {S}s (attempt {n+1})".
std::string graph_retry_text(const GraphViewFields& g, GraphClock::time_point now);

// The toolbar row at the cursor.
GraphToolbarIntent graph_toolbar(const GraphViewFields& g, ui::Painter* paint = nullptr);
// The loading panel filling an area of `area_size`.
LoadingPanelIntent graph_loading_panel(const GraphViewFields& g, ui::Vec2 area_size, GraphClock::time_point now,
                                       ui::Painter* paint = nullptr);

// The fields these pieces read, from the graph view's state (no positions:
// the view fits its own).
GraphViewFields graph_view_fields(const canvas::GraphViewState& view);

// Installs the toolbar and the loading panel into the graph view.
void add_graph_view_chrome(ecs::App& app);

}  // namespace vumo::gui::panels
