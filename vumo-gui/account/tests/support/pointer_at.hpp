#pragma once
// One frame's input with the pointer at a point, for clicking through a
// window's rows in a headless frame.

#include <string>
#include <utility>

#include "vumo/gui/ui/input_frame.hpp"

namespace vumo::gui::account {

// The pointer at (x, y), the primary button held or not, text typed.
inline ui::InputFrame at(float x, float y, bool down = false, std::string text = {}) {
  ui::InputFrame in;
  in.mouse_x = x;
  in.mouse_y = y;
  in.mouse_down[0] = down;
  in.text = std::move(text);
  return in;
}

}  // namespace vumo::gui::account
