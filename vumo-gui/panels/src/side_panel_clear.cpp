#include "vumo/gui/panels/side_panel_clear.hpp"

#include <algorithm>

#include "vumo/gui/canvas/board_look.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::panels {

float pan_clear_of_panel(const canvas::Rect& node, float board_left, float cover_left, float margin) {
  const float needed = node.max.x + margin - cover_left;
  if (needed <= 0) return 0;
  const float room = node.min.x - board_left - margin;
  if (room <= 0) return 0;
  return -std::min(needed, room);
}

void keep_selection_clear(ecs::World& world, float cover) {
  auto* state = world.get_resource<canvas::CanvasState>();
  if (state == nullptr) return;
  auto& clearance = world.init_resource<PanelClearance>();
  const auto& selection = state->model.ui.selection;
  if (selection.size() != 1 || cover <= 0) {
    clearance.placed_for.clear();
    return;
  }
  const std::string& id = *selection.begin();
  if (clearance.placed_for == id) return;
  const ui::PointerState pointer = ui::pointer_state();
  if (pointer.down[0] || pointer.down[1] || pointer.down[2]) return;
  const auto row = std::find_if(state->board.rows.begin(), state->board.rows.end(),
                                [&](const canvas::NodeRow& r) { return r.id == id; });
  if (row == state->board.rows.end()) return;
  clearance.placed_for = id;
  const ui::Vec2 display = ui::display_size();
  const canvas::Rect board{{0, kSidePanelTop}, display};
  float cell = canvas::kCellPoints;
  if (const auto* cfg = world.get_resource<files::UiCfg>()) cell = canvas::board_cell_points(cfg->config);
  const canvas::Rect node = canvas::Mapping::of(board, state->model.cam, cell).node_rect(*row);
  state->model.cam.pan_x += pan_clear_of_panel(node, board.min.x, display.x - cover);
}

}  // namespace vumo::gui::panels
