#pragma once
// The window's keyboard this frame, as its GLFW callbacks delivered it: key
// changes with GLFW's key codes, typed characters as UTF-32 (so a character
// above U+FFFF arrives whole), pastes, and the copy command. The window
// fills WindowInput once per frame; the canvas, the terminals and the
// panels read the same events, each in its own way (the terminals encode
// them as an xterm-family terminal would).

#include <string>
#include <variant>
#include <vector>

namespace vumo::gui::ui {

struct KeyPress {
  int key = 0;  // a GLFW key code
  bool pressed = true;
  bool repeat = false;
  bool alt = false, ctrl = false, shift = false, command = false;
};
struct TypedText {
  std::u32string text;
};
struct Paste {
  std::string text;
};
struct CopyCommand {};
using KeyEvent = std::variant<CopyCommand, Paste, TypedText, KeyPress>;

// World resource: this frame's key events, in the order the window
// delivered them.
struct WindowInput {
  std::vector<KeyEvent> keys;
};

}  // namespace vumo::gui::ui
