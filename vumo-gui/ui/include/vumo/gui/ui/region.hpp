#pragma once
// A rectangle of the interface that senses the pointer, read back as plain
// values so draw code outside this room never sees ImGui; and the few ImGui
// services such draw code needs (a window to draw in, its painter, the
// monospace metrics, the clipboard, which the windowed client's backend
// keeps on GLFW's text clipboard).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

struct ImFont;

namespace vumo::gui::ui {

// ImGui counts the wheel in notches; draw code in points, 50 to a notch.
inline constexpr float kWheelPointsPerNotch = 50.0f;

struct RegionInput {
  Vec2 min, max;
  bool hovered = false;
  bool drag_started = false;    // the primary button went down in it this frame
  bool dragging = false;        // held since an earlier frame's press in it
  bool clicked = false;         // released over it after a press in it
  float press_moved = 0;        // how far the pointer strayed during that press, in points
  std::optional<Vec2> pointer;  // where the pointer is, when known
  float wheel = 0;              // this frame's vertical wheel while hovered, points, positive up
};

// The pointer as the frame's input holds it, for draw code that hit-tests
// on its own (the canvas and the graph view take it as their frame's
// pointer): position when known, buttons held (primary, secondary, middle),
// this frame's wheel in points, the modifiers, whether one of the
// interface's windows lies under the pointer and whether a text field owns
// the keyboard (whether a window lies under the pointer holds while one of
// its widgets has the press).
struct PointerState {
  std::optional<Vec2> pos;
  std::array<bool, 3> down{};
  std::array<bool, 3> released{};  // let go this frame: a click ended
  float wheel = 0;
  bool ctrl = false, shift = false, alt = false;
  bool over_window = false;
  bool text_input = false;
};
PointerState pointer_state();

// Paints behind every window.
ImGuiPainter background_painter();
// Paints over every window.
ImGuiPainter foreground_painter();

// An invisible button over min..max in the current window.
RegionInput interact_region(std::string_view id, Vec2 min, Vec2 max);

// Runs `body` inside a borderless, unscrolled window at pos with size.
void in_window(std::string_view id, Vec2 pos, Vec2 size, const std::function<void()>& body);

// Paints into the current window.
ImGuiPainter window_painter();

// Runs `body` with the painter a test hands in, else with the current
// window's.
template <class Body>
void paint_with(Painter* given, Body&& body) {
  if (given != nullptr) {
    body(*given);
    return;
  }
  ImGuiPainter own = window_painter();
  body(own);
}

// The bank's face (sans first, mono second in the atlas).
ImFont* font_of(FontFace face);

// Width of "M" and the row height of `face` at `size` points.
struct TextMetrics {
  float glyph_width = 0, row_height = 0;
};
TextMetrics text_metrics(FontFace face, float size);

std::optional<std::string> clipboard_text();
void set_clipboard_text(std::string_view text);

}  // namespace vumo::gui::ui
