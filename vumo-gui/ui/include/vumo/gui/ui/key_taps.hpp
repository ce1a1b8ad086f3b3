#pragma once
// This ImGui reads held keys once a frame and takes typed characters from a
// queue: a key pressed and let go between two frames (a quick tap, or any
// tap while a frame is slow) would never be seen, two taps of one key would
// count once, and a key and the characters typed after it, read in one
// frame, would be applied characters first (Enter landing after the text
// typed behind it). A frame also judges its characters and keys by the
// modifiers held at its end, so a character typed just before Ctrl went
// down would be dropped as a shortcut. KeyTaps passes them on in order: a
// frame sees each key change at most once, and never both characters and a
// later change of a key that edits text (Enter, Backspace, the arrows...) or
// of a modifier; what comes after waits for the frames that follow. Letters
// go along with characters, so plain typing is not slowed.
#include <deque>
#include <vector>

namespace vumo::gui::ui {

class KeyTaps {
 public:
  static constexpr int kRelease = 0;  // GLFW_RELEASE
  struct Input {
    bool is_char = false;
    int key = 0;  // a change of a key (GLFW_PRESS or GLFW_RELEASE)...
    int scancode = 0;
    int action = 0;
    int mods = 0;
    bool edits = false;      // the key moves the caret or changes the text
    unsigned codepoint = 0;  // ...or a typed character
    bool modifier = false;   // Shift, Ctrl, Alt or Super
  };
  // Whether `input` may reach ImGui now; when not, it is kept in order.
  bool pass_now(const Input& input);
  // A frame has read its input: the kept inputs the next one may see, to be
  // passed on now in order.
  std::vector<Input> frame_read();
  // Whether inputs are kept for later frames (which must then run).
  bool keeping() const { return !waiting_.empty(); }

 private:
  bool allowed(const Input& input) const;
  void take(const Input& input);
  std::vector<int> changed_;  // keys changed since the last frame began
  bool typed_ = false;        // characters since the last frame began
  bool edited_ = false;       // a change of a key that edits, since then
  bool pressed_ = false;      // a key other than a modifier went down, since then
  std::deque<Input> waiting_;
};

}  // namespace vumo::gui::ui
