#include "vumo/gui/app/pointer_cursors.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// GLFW's own X11 accessors. Declared here rather than through
// <GLFW/glfw3native.h>, which for X11 also wants the XRandR headers.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

#include <array>
#include <cstdint>
#include <string_view>

namespace vumo::gui::app {
namespace {

// A closed hand: '#' its outline, 'o' its inside, blanks see-through.
constexpr std::array<std::string_view, 16> kGrabbingHand = {
    "                ", "                ", "                ", "    ## ## ##    ",
    "   #oo#oo#oo##  ", "   #oooooooo#o# ", "  ##oooooooooo# ", " #o#oooooooooo# ",
    " #oooooooooooo# ", " #ooooooooooo#  ", "  #oooooooooo#  ", "   #ooooooooo#  ",
    "    #oooooooo#  ", "     #ooooooo#  ", "     #ooooooo#  ", "     #########  ",
};

GLFWcursor* grabbing_hand() {
  constexpr int kSide = 16;
  std::array<unsigned char, kSide * kSide * 4> pixels{};
  for (int y = 0; y < kSide; ++y) {
    if (kGrabbingHand[static_cast<size_t>(y)].size() != kSide) return nullptr;
    for (int x = 0; x < kSide; ++x) {
      const char c = kGrabbingHand[static_cast<size_t>(y)][static_cast<size_t>(x)];
      unsigned char* px = &pixels[static_cast<size_t>((y * kSide + x) * 4)];
      const unsigned char v = c == 'o' ? 255 : 0;
      px[0] = px[1] = px[2] = v;
      px[3] = c == ' ' ? 0 : 255;
    }
  }
  GLFWimage image{kSide, kSide, pixels.data()};
  return glfwCreateCursor(&image, kSide / 2, kSide / 2);
}

}  // namespace

PointerCursors::~PointerCursors() { destroy(); }

void PointerCursors::destroy() {
  for (GLFWcursor** c : {&grabbing_, &crosshair_, &hand_}) {
    if (*c != nullptr) glfwDestroyCursor(*c);
    *c = nullptr;
  }
  shown_.reset();
}

void PointerCursors::create() {
  crosshair_ = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  hand_ = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  grabbing_ = grabbing_hand();
}

GLFWcursor* PointerCursors::cursor_for(canvas::PointerShape shape) const {
  switch (shape) {
    case canvas::PointerShape::Grabbing:
      return grabbing_ != nullptr ? grabbing_ : hand_;
    case canvas::PointerShape::Crosshair:
      return crosshair_;
    case canvas::PointerShape::PointingHand:
      return hand_;
  }
  return nullptr;
}

void PointerCursors::show(GLFWwindow* window, std::optional<canvas::PointerShape> shape) {
  if (window == nullptr || shape == shown_) return;
  shown_ = shape;
  // None: the plain arrow until ImGui's backend sets its own next frame.
  glfwSetCursor(window, shape ? cursor_for(*shape) : nullptr);
}

std::optional<canvas::ModifierStates> system_modifiers(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  if (display == nullptr || window == nullptr) return std::nullopt;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  // The mask is filled even when the pointer is on another screen.
  XQueryPointer(display, glfwGetX11Window(window), &root, &child, &root_x, &root_y, &x, &y, &mask);
  return canvas::ModifierStates{(mask & ShiftMask) != 0, (mask & ControlMask) != 0, (mask & Mod1Mask) != 0};
}

}  // namespace vumo::gui::app
