#pragma once
// What the window shows of the canvas's wishes: the pointer's shape, and the
// modifier keys as the X server holds them (the canvas trusts those over
// what the toolkit saw of the key events).

#include <optional>

#include "vumo/gui/canvas/canvas_systems.hpp"

struct GLFWwindow;
struct GLFWcursor;

namespace vumo::gui::app {

// Owns the three cursors; made after GLFW started, gone before it ends.
class PointerCursors {
 public:
  PointerCursors() = default;
  ~PointerCursors();
  PointerCursors(const PointerCursors&) = delete;
  PointerCursors& operator=(const PointerCursors&) = delete;
  void create();
  // Before GLFW ends (the destructor does it too, if still needed).
  void destroy();
  // Shows `shape` on the window, or hands the pointer back to ImGui's
  // backend (none). Only a change reaches the window system.
  void show(GLFWwindow* window, std::optional<canvas::PointerShape> shape);
  // While one of ours shows, the backend must not set its own.
  bool showing() const { return shown_.has_value(); }

 private:
  GLFWcursor* cursor_for(canvas::PointerShape shape) const;
  GLFWcursor* grabbing_ = nullptr;
  GLFWcursor* crosshair_ = nullptr;
  GLFWcursor* hand_ = nullptr;
  std::optional<canvas::PointerShape> shown_;
};

// Shift, Control (the Mac's Command) and Alt as the X server holds them;
// none away from X11.
std::optional<canvas::ModifierStates> system_modifiers(GLFWwindow* window);

}  // namespace vumo::gui::app
