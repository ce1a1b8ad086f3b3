#pragma once
// What the operator types into a focused terminal: text as UTF-8, special
// keys as the sequences an xterm-family terminal sends, pastes as they are,
// and the copy command (Ctrl+Shift+C here; Ctrl+Shift+V pastes) that takes
// the selection to the clipboard. The events are the window's own
// (ui::WindowInput), under the names this room has always used for them.
//
// Also describe_dropped_file: a dropped file as a name and a text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/gui/terminals/term_panel.hpp"
#include "vumo/gui/ui/window_input.hpp"

namespace vumo::gui::terminals {

// GLFW's key codes (GLFW/glfw3.h), which only ui/ and app/ may include.
namespace key {
inline constexpr int A = 65, Z = 90;
inline constexpr int Escape = 256, Enter = 257, Tab = 258, Backspace = 259, Insert = 260, Delete = 261;
inline constexpr int Right = 262, Left = 263, Down = 264, Up = 265, PageUp = 266, PageDown = 267;
inline constexpr int Home = 268, End = 269, F1 = 290, F12 = 301, KeypadEnter = 335;
}  // namespace key

using TermKey = ui::KeyPress;
using TermText = ui::TypedText;
using TermPaste = ui::Paste;
using TermCopy = ui::CopyCommand;
using TermInputEvent = ui::KeyEvent;

// The bytes a key sends; empty when its table does not list it.
std::string encode_key(const TermKey& k);

// Ctrl+Shift+C becomes the copy command and Ctrl+Shift+V a paste of the
// clipboard's text (nothing when it holds none).
std::vector<TermInputEvent> with_linux_chords(const std::vector<TermInputEvent>& events, Clipboard& clipboard);

// Returns the view to the live screen, clears the selection, then writes.
void write_terminal_input(TerminalShared& shared, std::string_view bytes);

void encode_terminal_input(const std::vector<TermInputEvent>& events, TerminalShared& shared);

// The frame's input for the selected agent's terminal: `selected` is the
// started session the selection designates, or null (which unfocuses).
// `agent` and `rect` stay: they are the panel's, which the canvas reads for
// its drops before the panel draws again.
void forward_terminal_input(const std::vector<TermInputEvent>& events, TerminalShared* selected, TermUi& term_ui,
                            Clipboard& clipboard);

struct DroppedFileText {
  std::string name;
  std::string text;
};
inline constexpr size_t kMaxDroppedFileBytes = 1024 * 1024;
std::optional<DroppedFileText> describe_dropped_file(std::string_view name, std::string_view contents);

}  // namespace vumo::gui::terminals
