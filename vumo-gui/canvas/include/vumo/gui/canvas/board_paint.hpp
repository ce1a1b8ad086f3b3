#pragma once
// One frame of the board in paint order: grid, pipes, wires, nodes and
// ghosts, the marquee, bugs, avatars, the wave banner and the other
// operators' cursors. gather_board_paint reads the world; paint_board only
// paints what it is given, so a fixture board checks the order.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/game_paint.hpp"
#include "vumo/gui/canvas/node_paint.hpp"
#include "vumo/gui/canvas/shots.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/canvas/wire_paint.hpp"

namespace vumo::gui::canvas {

struct BugPaint {
  uint32_t id = 0;
  float x = 0, y = 0;
  bool boss = false;
};
struct AvatarPaint {
  AvatarLook look;
  std::string label;
  float x = 0, y = 0;
};
struct CursorPaint {
  RemoteCursorLook look;
  std::string label;
  float x = 0, y = 0;
};

// What a placement under the pointer would put down: boxes in cells (red
// where the area is taken) and a line beside the pointer.
struct GhostBox {
  int32_t gx = 0, gy = 0, w = 1, h = 1;
  std::string glyph;
  protocol::Rgb glyph_colour{};
  bool blocked = false;
};
struct GhostLabel {
  std::string text;
  ui::Rgba8 colour;
  float size = 13;
};
struct PlacementGhost {
  std::vector<GhostBox> boxes;
  std::optional<GhostLabel> label;
};

struct BoardPaint {
  Rect canvas;
  float cover = 0;  // the canvas's right side under the side panel
  NodePaintFrame nodes;
  ui::Rgba8 grid = theme::kGrid, grid_origin = theme::kGridOrigin;
  std::optional<WireEnds> selected_wire;
  std::optional<std::array<std::array<float, 2>, 2>> marquee;  // start and pointer, grid units
  std::optional<PlacementGhost> ghost;
  std::optional<ui::Vec2> pointer;                               // where the ghost's label goes
  std::optional<std::array<std::array<float, 2>, 2>> wire_line;  // a wire being drawn, grid units
  std::optional<std::string> notice;                             // a status text over the canvas
  std::vector<BugPaint> bugs;
  std::vector<AvatarPaint> avatars;  // the remote ones
  std::optional<AvatarPaint> local;  // avatar mode with a predicted avatar
  bool dead = false;
  std::optional<float> since_hit;  // seconds since the local avatar was last hit
  std::optional<std::string> banner;
  std::vector<CursorPaint> cursors;
  ShotEffects* shots = nullptr;  // tracers, rings and bug flashes, advanced while painted
  BoardIndex* index = nullptr;   // kept by the canvas across frames; none: one for this frame
  Clock::time_point now{};
};

// Returns what paint_nodes does: when the painted nodes next change by themselves.
std::optional<int64_t> paint_board(ui::Painter& p, const BoardPaint& board, std::span<const NodeRow> rows,
                                   std::span<const WireRow> wires, const WireTraces& traces, NodeMemory& memory);

// The replicated presence and game entities of the world; the local
// operator's own cursor and avatar (client id LocalClientId) are left out.
void gather_presence(ecs::World& world, BoardPaint& board, std::span<const NodeRow> rows);
// The wave line of the board's first wave record, when there is one.
std::optional<std::string> wave_banner_line(ecs::World& world);

// While placing, the ghost at the pointer's cell: the pending stamp's agents
// where the engine would fit them on `rows` (or a "no free space" line), the
// tray node, or the palette tool with its name. None otherwise.
std::optional<PlacementGhost> placement_preview(const UiState& ui, std::span<const PaletteItem> palette,
                                                std::span<const NodeRow> rows,
                                                std::optional<std::array<int32_t, 2>> cell);

// The rectangles of the drawn nodes (no ghosts, no pipes) and the bugs.
ShotWorld shot_world(std::span<const NodeRow> rows, std::span<const BugPaint> bugs);
// The replicated bugs.
std::vector<BugPaint> gather_bugs(ecs::World& world);
// The local operator's health record (hp, max), when the world has one.
std::optional<std::array<uint16_t, 2>> local_health(ecs::World& world);

// The local operator's label: VUMO_USER, else "user-" and the client id
// modulo 1000.
std::string local_label(uint64_t client_id);

// In avatar mode: the predicted avatar with the palette colour of the local
// client id, its facing (the aim when set) and health, and the hit memory
// updated from this frame's health record.
void gather_local_avatar(ecs::World& world, BoardPaint& board, std::optional<float> aim_facing, HealthMemory& health);

}  // namespace vumo::gui::canvas
