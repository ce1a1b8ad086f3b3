#pragma once
// The board's nodes each frame: ghosts of pending placements, the painter
// per node kind with its highlight state, and the decorations the canvas
// draws itself (items on cells, belt and loader arrows and packages, the
// loop's alert badge, the lab's effects, packages carried by agents and the
// trigger countdown border). Geometry the tests read as numbers is exposed.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/canvas/tiles.hpp"

namespace vumo::gui::canvas {

// A node's last record count and the time (GUI clock, seconds) of its last
// change worth animating; first sight is long ago so it never animates.
struct CountMemory {
  uint64_t count = 0;
  double changed = -10000;
};
struct NodeMemory {
  std::map<std::string, CountMemory> graph, lab;
};

// The word across a paused trigger's tile.
inline constexpr std::string_view kPausedWord = "PAUSED";

// What the node loop reads besides the rows.
struct NodePaintFrame {
  Mapping map;
  float zoom = 1;
  double now = 0;                  // GUI clock, seconds
  int64_t epoch_ms = 0;            // wall clock, for trigger countdowns
  std::set<std::string> selected;  // selection, marquee preview and drag group
  std::optional<std::string> hovered;
  std::optional<std::string> drop_target;
  std::map<std::string, uint64_t> session_elapsed;  // agent id → seconds since its session started
  // Agents hosted here whose start left nothing running: what stopped it
  // ("claude not found").
  std::map<std::string, std::string> failed_starts;
  BoardColours colours;
  // The area painted to (the display); nodes with nothing inside it are
  // passed over. None: every node is painted.
  std::optional<Rect> visible;
};

// Whether anything row paints could fall inside `f.visible`.
bool node_in_view(const NodeRow& row, const NodePaintFrame& f);

TileState highlight_state(const NodeRow& row, const NodePaintFrame& f);

// The tile painter's label and text for a tile kind; none for kinds that
// have painters of their own.
struct TileKindLook {
  std::string_view label;
  std::string text;
  bool show_count = false;
};
std::optional<TileKindLook> tile_kind_look(const NodeRow& row);

// Tip, then the two base corners, of a belt or loader arrow.
std::array<ui::Vec2, 3> belt_arrow(const Rect& node, uint8_t orientation, float cell);

// The line pieces stroking `fraction` of the rectangle's perimeter clockwise
// from the top-left corner.
std::vector<std::array<ui::Vec2, 2>> perimeter_progress(const Rect& r, float fraction);
// 1 − remaining / interval of a trigger, clamped, at `epoch_ms`.
float trigger_progress(uint64_t next_ms, uint64_t interval_ms, int64_t epoch_ms);
// A trigger's countdown border around a rectangle `perimeter` pixels round:
// the share of it drawn at `epoch_ms`, in whole pixels (so the picture
// changes only when the border grows by one), and the wall-clock time at
// which it next grows; none once it is whole (the next firing changes the
// trigger) or without a clock.
struct TriggerBorder {
  float fraction = 0;
  std::optional<int64_t> next_step_ms;
};
TriggerBorder trigger_border(uint64_t next_ms, uint64_t interval_ms, int64_t epoch_ms, float perimeter);

// The graph flash level (0..1) after updating the memory with `count`.
float graph_flash(NodeMemory& memory, const std::string& id, uint64_t count, double now);
// Seconds since the lab's bit 2 last went from clear to set, after updating
// the memory with `count`.
double lab_phase(NodeMemory& memory, const std::string& id, uint64_t count, double now);

void paint_parcel(ui::Painter& p, ui::Vec2 centre, float cell, float zoom);
void paint_check_badge(ui::Painter& p, ui::Vec2 parcel, bool approve, float cell, float zoom);

// Ghosts, tiles and decorations over the rows in order; pipes are painted
// apart by the pipe network. Returns the wall-clock time (ms) at which what
// was painted next changes by itself, if it does (a countdown border's next
// pixel).
std::optional<int64_t> paint_nodes(ui::Painter& p, std::span<const NodeRow> rows, const NodePaintFrame& f,
                                   NodeMemory& memory);

// The marquee of the local operator, grid corners in fractional cells.
void paint_marquee(ui::Painter& p, const Mapping& map, std::array<float, 2> from, std::array<float, 2> to);

}  // namespace vumo::gui::canvas
