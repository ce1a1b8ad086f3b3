#include "vumo/gui/ui/input_frame.hpp"

#include <imgui.h>

#include <algorithm>

namespace vumo::gui::ui {

void use_identity_key_map(ImGuiIO& io) {
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
}

void apply_input(ImGuiIO& io, const InputFrame& in) {
  io.MousePos = ImVec2(in.mouse_x, in.mouse_y);
  for (size_t b = 0; b < in.mouse_down.size(); ++b) io.MouseDown[b] = in.mouse_down[b];
  io.MouseWheel = in.wheel;
  std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
  for (int k : in.keys_down) {
    if (k >= 0 && k < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) io.KeysDown[k] = true;
  }
  io.KeyCtrl = in.ctrl;
  io.KeyShift = in.shift;
  io.KeyAlt = in.alt;
  io.KeySuper = in.super;
  if (!in.text.empty()) io.AddInputCharactersUTF8(in.text.c_str());
}

int key_code(Key key) {
  switch (key) {
    case Key::Tab:
      return ImGuiKey_Tab;
    case Key::Enter:
      return ImGuiKey_Enter;
    case Key::Escape:
      return ImGuiKey_Escape;
    case Key::A:
      return ImGuiKey_A;
  }
  return -1;
}

}  // namespace vumo::gui::ui
