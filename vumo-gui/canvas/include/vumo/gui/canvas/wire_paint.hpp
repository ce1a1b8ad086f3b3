#pragma once
// The wires between nodes: colour and width by kind, the highlight of
// selected wires, a pair running both ways drawn once (same kind) or side by
// side (different kinds), arrowheads at the destination edge, and the dots
// that travel along a wire when the engine reports activity on it. The
// geometry is plain code; paint_wires only hands it to the painter.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/canvas/board_look.hpp"
#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::canvas {

using ui::Rgba8;
using ui::Vec2;

struct WireLook {
  Rgba8 line, highlighted, glow;
};
// Kinds past 2 look like kind 2.
WireLook wire_look(uint8_t kind);

struct WireWidths {
  float base, highlighted, glow;
};
WireWidths wire_widths(float zoom);

// One wire as it is drawn this frame.
struct WirePlan {
  size_t wire = 0;         // index into the wire rows
  Vec2 a, b;               // screen points of the from and to ends (shifted when offset)
  bool both_ends = false;  // a merged pair: arrowheads and traces both ways
  bool highlighted = false;
  Rect to_rect, from_rect;  // the end rows' screen rectangles
};

// The rows by id and the wires by their ends, for a frame's look-ups. Its
// tables are kept between builds, so a canvas that keeps one allocates
// nothing for it once the board stops growing. Holds views of what it was
// built over: build again before the rows or wires change.
class BoardIndex {
 public:
  void build(std::span<const NodeRow> rows, std::span<const WireRow> wires);
  // The first row with that id, the first wire with these ends.
  const NodeRow* row(std::string_view id) const;
  const WireRow* wire(std::string_view from, std::string_view to) const;

 private:
  std::span<const NodeRow> rows_;
  std::span<const WireRow> wires_;
  std::vector<uint32_t> row_slots_, wire_slots_;  // entry index + 1; 0 is free
};

// The wires' plans, their ends looked up through `index` (built over the
// rows and wires), leaving out the wires with nothing inside `visible` when
// given.
std::vector<WirePlan> plan_wires(std::span<const WireRow> wires, const Mapping& map, float zoom,
                                 const std::optional<WireEnds>& selected_wire, const std::set<std::string>& highlight,
                                 const BoardIndex& index, const std::optional<Rect>& visible);

// The triangle pointing at b's row edge: tip, then the two base corners;
// none when a and b are closer than half a point.
std::optional<std::array<Vec2, 3>> arrowhead(Vec2 a, Vec2 b, const std::optional<Rect>& target, float cell, float zoom);

// One disc of a trace: centre, radius, colour with its alpha.
struct TraceDisc {
  Vec2 centre;
  float radius;
  Rgba8 colour;
};
// A data pulse (kind 1) is the traffic of pipes: `colours.pipe_live`.
Rgba8 pulse_colour(uint8_t kind, const BoardColours& colours = {});
// Glow, five trail discs and the head, in painting order; empty once the
// trace has faded (`age` seconds after it arrived).
std::vector<TraceDisc> trace_discs(Vec2 a, Vec2 b, float age, uint8_t kind, float zoom,
                                   const BoardColours& colours = {});

// Wires, their arrowheads and traces, in wire order.
void paint_wires(ui::Painter& painter, std::span<const NodeRow> rows, std::span<const WireRow> wires,
                 const WireTraces& traces, const Mapping& map, float zoom, const std::optional<WireEnds>& selected_wire,
                 const std::set<std::string>& highlight, Clock::time_point now, const BoardColours& colours = {},
                 const BoardIndex* index = nullptr, const std::optional<Rect>& visible = std::nullopt);

}  // namespace vumo::gui::canvas
