#pragma once
// What the operator's ui_config.toml changes in the board's drawing: the
// side of a cell and the colours of tiles, status lights, selection and
// pipes. The defaults are the board's stock look.

#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::canvas {

struct BoardColours {
  ui::Rgba8 tile_bg = theme::kTile;
  ui::Rgba8 agent = theme::kAgent;  // agents placed in the stock agent red
  ui::Rgba8 selection = theme::kLavender;
  ui::Rgba8 status_active = theme::kOk, status_waiting = theme::kInfo, status_dead = theme::kStatusDead;
  ui::Rgba8 pipe_live = theme::kPipeLive;            // payloads moving: the data pulses
  ui::Rgba8 pipe_connected = theme::kPipeConnected;  // a pipe joined to a neighbour
  ui::Rgba8 pipe_dim = theme::kPipeDim;              // a pipe on its own
};

BoardColours board_colours(const files::UiConfig& cfg);

// The cell's side at zoom 1 from `cell_size`; the stock 64 for a size that
// cannot lay out a board (not finite, under 8 or over 512 points).
float board_cell_points(const files::UiConfig& cfg);

// An RGB setting as an opaque colour.
ui::Rgba8 setting_colour(const files::Rgb& c);

}  // namespace vumo::gui::canvas
