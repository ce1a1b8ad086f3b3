#pragma once
// What the operator's ui_config.toml changes in the board's drawing: the
// side of a cell and the colours of tiles, status lights, selection and
// pipes. The defaults are the board's stock look.

#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::canvas {

struct BoardColours {
  ui::Rgba8 tile_bg{12, 13, 18, 255};
  ui::Rgba8 agent{204, 0, 0, 255};  // agents placed in the stock agent red
  ui::Rgba8 selection{238, 238, 255, 255};
  ui::Rgba8 status_active{0, 204, 102, 255}, status_waiting{74, 158, 255, 255}, status_dead{136, 68, 0, 255};
  ui::Rgba8 pipe_live{255, 184, 0, 255};       // payloads moving: the data pulses
  ui::Rgba8 pipe_connected{153, 110, 0, 255};  // a pipe joined to a neighbour
  ui::Rgba8 pipe_dim{68, 51, 0, 255};          // a pipe on its own
};

BoardColours board_colours(const files::UiConfig& cfg);

// The cell's side at zoom 1 from `cell_size`; the stock 64 for a size that
// cannot lay out a board (not finite, under 8 or over 512 points).
float board_cell_points(const files::UiConfig& cfg);

// An RGB setting as an opaque colour.
ui::Rgba8 setting_colour(const files::Rgb& c);

}  // namespace vumo::gui::canvas
