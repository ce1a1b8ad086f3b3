#pragma once
// Keeps the selected node in sight beside the side panel: when a node is
// newly selected and the panel that opens for it would cover it, the board
// pans left once, as far as it can without losing the node's left edge.

#include <string>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/model.hpp"

namespace vumo::gui::panels {

// How far (zero or less) to move the board's pan so that the screen
// rectangle `node` ends `margin` points left of `cover_left`, without moving
// its left edge within `margin` of `board_left`; zero when it is clear
// already, or when no pan can clear any of it.
float pan_clear_of_panel(const canvas::Rect& node, float board_left, float cover_left, float margin = 24);

// World resource: the node the last pan was made for.
struct PanelClearance {
  std::string placed_for;
};

// After the side panel is drawn `cover` points wide: pans for a single
// selected node once per selection, when no pointer button is held (so a
// press that starts a drag does not move the board under the pointer).
void keep_selection_clear(ecs::World& world, float cover);

}  // namespace vumo::gui::panels
