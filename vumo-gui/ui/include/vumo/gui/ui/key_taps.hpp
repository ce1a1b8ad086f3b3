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
//
// Pointer buttons take their turn in the same queue: a click waits behind
// the keys typed before it (else the last letters of a field land in the
// field clicked next), a frame sees one button change and nothing else, and
// what was typed after the click waits for the frame after it. The button
// change carries the pointer's place when it happened, so a click held back
// lands where it was made.
#include <array>
#include <deque>
#include <optional>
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
    int button = -1;         // ...or a pointer button's change (0 = left)
    float x = 0, y = 0;      // where the pointer was then
  };
  static constexpr int kButtons = 5;
  struct Pointer {
    float x = 0, y = 0;
  };
  // Whether `input` may reach ImGui now; when not, it is kept in order.
  bool pass_now(const Input& input);
  // A frame has read its input: the kept inputs the next one may see, to be
  // passed on now in order.
  std::vector<Input> frame_read();
  // Whether inputs are kept for later frames (which must then run).
  bool keeping() const { return !waiting_.empty(); }
  // The pointer buttons as the frame about to begin sees them.
  const std::array<bool, kButtons>& buttons() const { return buttons_; }
  // Where the pointer was when a button changed for this frame; none when
  // no button changed (the pointer is then read as it is).
  std::optional<Pointer> clicked_at() const { return clicked_at_; }

 private:
  static bool is_button(const Input& input);
  bool allowed(const Input& input) const;
  void take(const Input& input);
  std::vector<int> changed_;  // keys changed since the last frame began
  bool typed_ = false;        // characters since the last frame began
  bool edited_ = false;       // a change of a key that edits, since then
  bool pressed_ = false;      // a key other than a modifier went down, since then
  std::array<bool, kButtons> buttons_{};
  std::optional<Pointer> clicked_at_;  // a button changed, since then
  std::deque<Input> waiting_;
};

}  // namespace vumo::gui::ui
