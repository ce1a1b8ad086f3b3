#include "vumo/gui/panels/graph_panels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "paint_target.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"

namespace vumo::gui::panels {
namespace {

float round_to_32nd(float v) { return std::round(v * 32.0f) / 32.0f; }

// One text line at the cursor, centred in `width` when asked.
void text_line(ui::Painter* paint, std::string_view text, ui::Rgba8 colour, float size, float width) {
  size = std::max(size, theme::kMinTextPoints);
  const ui::Vec2 at = ui::cursor_pos();
  const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, size, text);
  const float x = width > 0 ? at.x + std::max(0.0f, (width - extent.x) / 2) : at.x;
  paint_with(paint, [&](ui::Painter& p) { p.text_styled({x, at.y}, colour, text, ui::FontFace::Sans, size); });
  ui::reserve({width > 0 ? width : extent.x, extent.y});
}

}  // namespace

std::chrono::seconds graph_retry_delay(uint32_t failures) {
  const uint32_t power = std::min<uint32_t>(failures, 4);
  return std::chrono::seconds(std::min<int64_t>(int64_t{1} << power, 15));
}

int64_t graph_retry_countdown(uint32_t failures, std::optional<GraphClock::time_point> last_attempt,
                              GraphClock::time_point now) {
  if (!last_attempt) return 1;
  const auto elapsed = now - *last_attempt;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  int64_t left = graph_retry_delay(failures).count() - whole.count();
  if (elapsed > whole) --left;
  return std::max<int64_t>(left, 1);
}

std::string graph_status_text(const GraphViewFields& g) {
  if (g.loading) return "loading\u2026";
  switch (g.source.kind) {
    case GraphSourceKind::None:
      return "\u2014";
    case GraphSourceKind::Sample:
      return fmt::format("SAMPLE (demo data, by request)  \u2022  {} nodes / {} edges", g.node_count, g.edge_count);
    case GraphSourceKind::Live:
      if (g.node_count == 0) return fmt::format("LIVE {}  \u2022  empty graph (no wires yet)", g.source.label);
      return fmt::format("LIVE {}  \u2022  {} nodes / {} edges", g.source.label, g.node_count, g.edge_count);
  }
  return "\u2014";
}

std::string graph_failure_line(const GraphFailure& f) {
  return fmt::format("\u26a0 refresh failing ({}) \u2014 retrying (attempt {})", f.detail, f.failures);
}

std::string graph_retry_text(const GraphViewFields& g, GraphClock::time_point now) {
  if (g.loading) return "retrying\u2026";
  const uint32_t failures = g.last_failure ? g.last_failure->failures : 0;
  return fmt::format("retrying in {}s (attempt {})", graph_retry_countdown(failures, g.last_attempt, now),
                     failures + 1);
}

GraphToolbarIntent graph_toolbar(const GraphViewFields& g, ui::Painter* paint) {
  GraphToolbarIntent out;
  if (ui::button("\u21bb REFRESH")) out.refresh = true;
  ui::same_line();
  if (ui::button("\u2316 FIT")) out.fit = true;
  ui::same_line();
  if (ui::button("RELAYOUT")) out.relayout = true;
  ui::same_line();
  text_line(paint, graph_status_text(g), theme::kTextMuted, 10, 0);
  if (g.last_failure) {
    ui::same_line();
    text_line(paint, graph_failure_line(*g.last_failure), theme::kOrange, 10, 0);
  }
  return out;
}

LoadingPanelIntent graph_loading_panel(const GraphViewFields& g, ui::Vec2 area_size, GraphClock::time_point now,
                                       ui::Painter* paint) {
  LoadingPanelIntent out;
  const float width = area_size.x;
  ui::reserve({1, round_to_32nd(area_size.y * 0.28f)});
  if (!g.last_failure) {
    text_line(paint, "loading graph\u2026", theme::kTextMuted, 13, width);
    return out;
  }
  text_line(paint, "COULDN'T LOAD THE GRAPH", theme::kProblem, 14, width);
  ui::reserve({1, 6});
  text_line(paint, fmt::format("{} \u2014 {}", g.last_failure->what, g.last_failure->detail), theme::kTextSecondary, 11,
            width);
  ui::reserve({1, 4});
  text_line(paint, graph_retry_text(g, now), theme::kTextMuted, 10, width);
  ui::reserve({1, 10});
  ui::reserve({round_to_32nd(std::max(0.0f, width / 2 - 110)), 1});
  ui::same_line();
  if (ui::button("\u21bb RETRY NOW")) out.retry_now = true;
  ui::same_line();
  if (ui::button("SHOW SAMPLE")) out.show_sample = true;
  return out;
}

GraphViewFields graph_view_fields(const canvas::GraphViewState& view) {
  GraphViewFields g;
  g.node_count = view.graph.nodes.size();
  g.edge_count = view.graph.edges.size();
  g.loading = view.in_flight;
  switch (view.loaded) {
    case canvas::GraphLoaded::Nothing:
      break;
    case canvas::GraphLoaded::Sample:
      g.source = {GraphSourceKind::Sample, ""};
      break;
    case canvas::GraphLoaded::Live:
      g.source = {GraphSourceKind::Live, view.live_label};
      break;
  }
  if (view.error) g.last_failure = GraphFailure{view.error->label, view.error->message, view.failures};
  g.last_attempt = view.last_attempt;
  return g;
}

void add_graph_view_chrome(ecs::App& app) {
  using canvas::GraphViewAction;
  auto& chrome = app.world().init_resource<canvas::GraphViewChrome>();
  chrome.toolbar = [](const canvas::GraphViewState& view, const canvas::Rect&,
                      GraphClock::time_point) -> std::optional<GraphViewAction> {
    const GraphToolbarIntent asked = graph_toolbar(graph_view_fields(view));
    if (asked.refresh) return GraphViewAction::Refresh;
    if (asked.fit) return GraphViewAction::Fit;
    if (asked.relayout) return GraphViewAction::Relayout;
    return std::nullopt;
  };
  chrome.loading_panel = [](const canvas::GraphViewState& view, const canvas::Rect& area,
                            GraphClock::time_point now) -> std::optional<GraphViewAction> {
    const ui::Vec2 size{area.max.x - area.min.x, area.max.y - area.min.y};
    const LoadingPanelIntent asked = graph_loading_panel(graph_view_fields(view), size, now);
    if (asked.retry_now) return GraphViewAction::Retry;
    if (asked.show_sample) return GraphViewAction::LoadSample;
    return std::nullopt;
  };
}

}  // namespace vumo::gui::panels
