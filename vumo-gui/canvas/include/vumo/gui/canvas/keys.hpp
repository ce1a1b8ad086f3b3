#pragma once
// The canvas's keyboard pass: held direction keys pan the board (or steer
// the avatar), zoom and palette keys act at once, the rest become one-frame
// requests the canvas carries out the same frame. On Linux the Command
// chords of the Mac are Ctrl chords. The caller runs it only while no
// terminal and no text field owns the keyboard.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/terminals/term_panel.hpp"
#include "vumo/gui/ui/window_input.hpp"

namespace vumo::gui::canvas {

// GLFW's key codes for the keys the canvas reads (letters and digits are
// their ASCII capitals and digits).
namespace key {
inline constexpr int Space = 32, Minus = 45, Slash = 47, Digit0 = 48, Equal = 61, GraveAccent = 96;
inline constexpr int KeypadSubtract = 333, KeypadAdd = 334;
inline constexpr int letter(char c) { return c; }
}  // namespace key

// The palette's keys, slot by slot: the digits, then the letters the canvas
// keeps no other meaning for (W A S D pan, R rotates, M the minimap, Q
// clears). Arming a slot and the mark on its tile both read this table.
inline constexpr std::string_view kSlotKeys = "1234567890ETYUIOPFGHJKLZXCVBN";
// The slot a key arms (its GLFW code), if any.
std::optional<size_t> slot_of_key(int key);
// The mark of slot `slot`'s tile: its key, empty past the table.
std::string slot_key_label(size_t slot);

// The keys of one frame: presses in order (repeats count) and what is held.
struct KeyFrame {
  std::vector<ui::KeyPress> presses;
  std::set<int> held;
  bool copy_event = false;
  std::optional<std::string> paste_event;
};

// Held keys as key events leave them: a press adds, a release removes.
void track_held_keys(const std::vector<ui::KeyEvent>& events, std::set<int>& held);
// This frame's presses (and repeats) from the window's key events.
KeyFrame key_frame(const std::vector<ui::KeyEvent>& events, const std::set<int>& held);

// Keeps only the keys that act wherever the last press was: the engine
// log's and the help's toggles and Escape. The board's own keys (pan, zoom,
// slots, delete, rotate, undo …) go.
void keep_window_keys(KeyFrame& keys);

struct CanvasKeys {
  float avatar_x = 0, avatar_y = 0;
  bool fire = false;
  bool undo = false, redo = false, copy = false, save_blueprint = false, library = false, clear = false, rotate = false,
       toggle_log = false, toggle_minimap = false, view_switch = false, toggle_help = false, confirm = false,
       del = false, escape = false;
  std::optional<std::string> paste_text;
};

// Applies pan, zoom, palette slots and Escape; returns the requests.
// `clipboard` is read only for Ctrl+V without a paste event.
CanvasKeys read_canvas_keys(const KeyFrame& keys, bool avatar_mode, Cam& cam, UiState& ui,
                            terminals::Clipboard& clipboard);

}  // namespace vumo::gui::canvas
