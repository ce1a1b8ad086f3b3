#pragma once
// One step's working values, shared by the model's two sources.

#include "vumo/gui/canvas/model.hpp"

namespace vumo::gui::canvas {

struct CanvasModel::Frame {
  const CanvasFrame& in;
  std::vector<NodeRow>& rows;
  std::span<const WireRow> wires;
  const CanvasContext& ctx;
  terminals::TermUi& term_ui;
  CanvasStep out;
  Mapping map;
  CanvasKeys keys;
  std::optional<ui::Vec2> pointer;  // inside the window
  bool pointer_in_canvas = false;
  bool primary_released = false, secondary_released = false;
  bool drag_started = false, drag_stopped = false;
  std::optional<std::string> clicked{};  // node
  bool canvas_clicked = false;
  std::optional<std::string> double_clicked{};
};

inline bool rect_contains(const Rect& r, ui::Vec2 p) { return r.contains(p); }

}  // namespace vumo::gui::canvas
