#pragma once
// One frame's input as tests give it: pointer, buttons, wheel, held keys
// (ImGuiKey values) and typed text, fed to ImGui through apply_input (the
// windowed client's backend fills ImGui itself).

#include <array>
#include <string>
#include <utility>
#include <vector>

struct ImGuiIO;

namespace vumo::gui::ui {

struct InputFrame {
  float mouse_x = -1, mouse_y = -1;  // -1: no pointer over the window
  std::array<bool, 3> mouse_down{};  // left, right, middle
  float wheel = 0;
  std::vector<int> keys_down{};  // ImGuiKey values
  bool ctrl = false, shift = false, alt = false, super = false;
  std::string text{};  // UTF-8 typed this frame
};

// The pointer at (x, y), the primary button held or not, text typed.
inline InputFrame at(float x, float y, bool down = false, std::string text = {}) {
  InputFrame in;
  in.mouse_x = x;
  in.mouse_y = y;
  in.mouse_down[0] = down;
  in.text = std::move(text);
  return in;
}

// Keys tests press through InputFrame::keys_down, for rooms that do not see
// ImGui's own names.
enum class Key { Tab, Enter, Escape, A };
int key_code(Key key);

// Makes the ImGuiKey values their own key indices, so InputFrame keys and
// ImGui's key map agree without a platform backend.
void use_identity_key_map(ImGuiIO& io);

// Writes `in` into io for the next NewFrame (keys through the identity map).
void apply_input(ImGuiIO& io, const InputFrame& in);

}  // namespace vumo::gui::ui
