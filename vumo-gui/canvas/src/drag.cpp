#include "vumo/gui/canvas/drag.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vumo::gui::canvas {
namespace {

bool overlaps(const NodeRow& a, int32_t gx, int32_t gy, int32_t w, int32_t h) {
  return a.gx < gx + w && gx < a.gx + a.w && a.gy < gy + h && gy < a.gy + a.h;
}

// A node that stays where it is and covers part of the area.
const NodeRow* in_the_way(std::span<const NodeRow> rows, const std::set<std::string>& moving, int32_t gx, int32_t gy,
                          int32_t w, int32_t h) {
  for (const auto& r : rows)
    if (!r.ghost && moving.count(r.id) == 0 && overlaps(r, gx, gy, w, h)) return &r;
  return nullptr;
}

std::array<float, 2> centre(const NodeRow& r) {
  return {static_cast<float>(r.gx) + static_cast<float>(r.w) / 2,
          static_cast<float>(r.gy) + static_cast<float>(r.h) / 2};
}

}  // namespace

std::optional<DragLanding> drag_landing(const UiState& ui, std::span<const NodeRow> rows, std::array<int32_t, 2> cell) {
  if (!ui.dragging) return std::nullopt;
  const auto dragged = std::find_if(rows.begin(), rows.end(), [&](const NodeRow& r) { return r.id == *ui.dragging; });
  if (dragged == rows.end()) return std::nullopt;
  DragLanding out;
  out.dx = cell[0] - dragged->gx;
  out.dy = cell[1] - dragged->gy;
  const bool group = ui.selection.count(dragged->id) != 0;
  for (const auto& r : rows)
    if (!r.ghost && (group ? ui.selection.count(r.id) != 0 : r.id == dragged->id)) out.moving.insert(r.id);
  for (const auto& r : rows) {
    if (out.moving.count(r.id) == 0) continue;
    if (const NodeRow* other = in_the_way(rows, out.moving, r.gx + out.dx, r.gy + out.dy, r.w, r.h)) {
      out.blocker = other->name.empty() ? other->id : other->name;
      break;
    }
  }
  return out;
}

std::string drag_refusal(const DragLanding& landing) {
  return fmt::format("Not moved: {} is in the way", landing.blocker.value_or("a node"));
}

void show_landing(std::vector<NodeRow>& rows, const DragLanding& landing) {
  for (auto& r : rows) {
    if (landing.moving.count(r.id) == 0) continue;
    r.gx += landing.dx;
    r.gy += landing.dy;
  }
}

PlacementGhost landing_ghost(std::span<const NodeRow> rows, const DragLanding& landing) {
  PlacementGhost ghost;
  for (const auto& r : rows) {
    if (landing.moving.count(r.id) == 0) continue;
    const int32_t gx = r.gx + landing.dx, gy = r.gy + landing.dy;
    ghost.boxes.push_back(
        {gx, gy, r.w, r.h, "", r.color, in_the_way(rows, landing.moving, gx, gy, r.w, r.h) != nullptr});
  }
  return ghost;
}

std::optional<std::array<std::array<float, 2>, 2>> wire_preview(std::span<const NodeRow> rows, const std::string& from,
                                                                std::array<float, 2> pointer) {
  const auto source = std::find_if(rows.begin(), rows.end(), [&](const NodeRow& r) { return r.id == from; });
  if (source == rows.end()) return std::nullopt;
  std::array<float, 2> end = pointer;
  for (const auto& r : rows) {
    if (r.ghost || r.id == from) continue;
    const bool under = pointer[0] >= static_cast<float>(r.gx) && pointer[0] < static_cast<float>(r.gx + r.w) &&
                       pointer[1] >= static_cast<float>(r.gy) && pointer[1] < static_cast<float>(r.gy + r.h);
    if (under) {
      end = centre(r);
      break;
    }
  }
  return std::array<std::array<float, 2>, 2>{centre(*source), end};
}

}  // namespace vumo::gui::canvas
