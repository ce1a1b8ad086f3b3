#include "vumo/gui/canvas/board_look.hpp"

#include <cmath>

#include "vumo/gui/canvas/state.hpp"

namespace vumo::gui::canvas {

ui::Rgba8 setting_colour(const files::Rgb& c) { return {c[0], c[1], c[2], 255}; }

BoardColours board_colours(const files::UiConfig& cfg) {
  BoardColours out;
  out.tile_bg = setting_colour(cfg.tile_bg);
  out.agent = setting_colour(cfg.agent_color);
  out.selection = setting_colour(cfg.selection_color);
  out.status_active = setting_colour(cfg.status_active);
  out.status_waiting = setting_colour(cfg.status_waiting);
  out.status_dead = setting_colour(cfg.status_dead);
  out.pipe_live = setting_colour(cfg.pipe_live_color);
  out.pipe_connected = setting_colour(cfg.pipe_connected_color);
  out.pipe_dim = setting_colour(cfg.pipe_dim_color);
  return out;
}

float board_cell_points(const files::UiConfig& cfg) {
  const float size = cfg.cell_size;
  return std::isfinite(size) && size >= 8 && size <= 512 ? size : kCellPoints;
}

}  // namespace vumo::gui::canvas
