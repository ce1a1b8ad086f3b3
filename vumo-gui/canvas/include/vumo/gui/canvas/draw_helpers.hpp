#pragma once
// Small painters and texts the canvas and the chrome call every frame: the
// grid lines, the pipe network, the modifier-repair log line and "time ago".

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "vumo/gui/canvas/board_look.hpp"
#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::canvas {

void draw_grid(ui::Painter& p, const Rect& visible, ui::Vec2 origin, float cell, ui::Rgba8 grid, ui::Rgba8 axis);

struct PipeCell {
  int32_t gx = 0, gy = 0;
  uint8_t mark = 0;  // 0 plain, 1 hovered, 2 selected, 3 drop target
};
using CellSet = std::set<std::pair<int32_t, int32_t>>;
void draw_pipe_network(ui::Painter& p, std::span<const PipeCell> pipes, const CellSet& occupied, ui::Vec2 origin,
                       float cell, const BoardColours& colours = {});

// The whole board scaled into a box in the top-right corner of `canvas` (the
// part of the board no panel covers), with the visible part outlined;
// nothing on an empty board. A box that would lie over `keep_clear` (the
// wave line, centred on the same top edge) goes down below it instead.
inline constexpr float kMinimapWidth = 180, kMinimapHeight = 120, kMinimapInset = 12;
Rect minimap_rect(const Rect& canvas, const std::optional<Rect>& keep_clear = std::nullopt);
void draw_minimap(ui::Painter& p, const Rect& canvas, std::span<const NodeRow> rows, std::span<const WireRow> wires,
                  ui::Vec2 origin, float cell, const std::optional<Rect>& keep_clear = std::nullopt);

// Which of shift, command and alt the toolkit and the operating system see
// differently.
struct ModifierMismatch {
  bool shift = false, cmd = false, alt = false;
  bool operator==(const ModifierMismatch&) const = default;
};
struct ModifierStates {
  bool shift = false, cmd = false, alt = false;
};
std::optional<std::string> describe_modifier_desync(const ModifierMismatch& previous, const ModifierMismatch& now,
                                                    const ModifierStates& toolkit, const ModifierStates& os);
// The system's modifiers win (the toolkit can miss a release, say while the
// window had no focus); `line` reports a change of what disagrees, and
// `memory` keeps it for the next frame.
struct ReconciledModifiers {
  ModifierStates used;
  std::optional<std::string> line;
};
ReconciledModifiers reconcile_modifiers(ModifierMismatch& memory, const ModifierStates& toolkit,
                                        const ModifierStates& os);

}  // namespace vumo::gui::canvas
