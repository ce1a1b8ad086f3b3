#pragma once
// Showing part of a frame. On a software renderer every pixel drawn is CPU
// work: a frame that changes a few pixels (a countdown border growing by
// one) is drawn into that region of the back buffer only and copied to the
// window from there, the rest of the back buffer still holding the picture
// shown. Only where the context renders in software and can copy part of
// its back buffer (GLX_MESA_copy_sub_buffer); elsewhere every frame is
// drawn whole. Whole frames are swapped as before (the swap is also where
// the renderer learns of a new window size); Mesa's software swap copies
// the back buffer to the window and keeps it, so the back buffer holds what
// the window shows when a partial frame is drawn over it.

struct GLFWwindow;

namespace vumo::gui::app {

class PartPresent {
 public:
  // Looks at the window's current context.
  static PartPresent detect(GLFWwindow* window);
  bool ready() const { return copy_ != nullptr; }
  // Copies the back buffer's rectangle at (x, y) (GL's bottom-left origin),
  // w × h pixels, to the window.
  void copy(int x, int y, int w, int h) const;

 private:
  void (*copy_)() = nullptr;  // glXCopySubBufferMESA
  void* display_ = nullptr;
  unsigned long drawable_ = 0;
};

}  // namespace vumo::gui::app
