#pragma once
// A node drag while the button is held: where the nodes it moves would land,
// whether another node is in the way (the placement rule: a landing area may
// not overlap any other node's cells), and the line of a wire being drawn.

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vumo/gui/canvas/board_paint.hpp"
#include "vumo/gui/canvas/state.hpp"

namespace vumo::gui::canvas {

struct DragLanding {
  int32_t dx = 0, dy = 0;              // cells, the same for every moving node
  std::set<std::string> moving;        // the dragged node, or its whole selection
  std::optional<std::string> blocker;  // the name of a node in the way
};

// The drag held in `ui` with the pointer over `cell`: the dragged node's
// top-left lands on the cell, the rest of its selection moves by the same
// delta. None without a drag or when the dragged node is gone.
std::optional<DragLanding> drag_landing(const UiState& ui, std::span<const NodeRow> rows, std::array<int32_t, 2> cell);

// The status text of a drop that was not sent.
std::string drag_refusal(const DragLanding& landing);

// The rows as the drag shows them: the moving ones at their landing cells.
void show_landing(std::vector<NodeRow>& rows, const DragLanding& landing);

// Boxes at the landing cells, red where a box overlaps a node that stays.
PlacementGhost landing_ghost(std::span<const NodeRow> rows, const DragLanding& landing);

// The wire being drawn from `from`: from its centre to the centre of the
// node under the pointer, or to the pointer itself (grid units).
std::optional<std::array<std::array<float, 2>, 2>> wire_preview(std::span<const NodeRow> rows, const std::string& from,
                                                                std::array<float, 2> pointer);

}  // namespace vumo::gui::canvas
