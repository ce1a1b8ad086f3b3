#include "vumo/gui/app/part_present.hpp"

#include <GLFW/glfw3.h>
#include <GL/glx.h>

#include <cstring>
#include <string_view>

// GLFW's native access, declared here: its own header for X11 wants the
// RandR headers, which nothing else here needs.
extern "C" Display* glfwGetX11Display(void);
extern "C" GLXWindow glfwGetGLXWindow(GLFWwindow* window);

namespace vumo::gui::app {
namespace {

bool software_renderer() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer == nullptr) return false;
  const std::string_view r(renderer);
  return r.find("llvmpipe") != std::string_view::npos || r.find("softpipe") != std::string_view::npos ||
         r.find("Software Rasterizer") != std::string_view::npos;
}

}  // namespace

PartPresent PartPresent::detect(GLFWwindow* window) {
  PartPresent out;
  if (window == nullptr || !software_renderer()) return out;
  Display* display = glfwGetX11Display();
  const GLXWindow drawable = glfwGetGLXWindow(window);
  if (display == nullptr || drawable == 0) return out;
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  if (extensions == nullptr || std::strstr(extensions, "GLX_MESA_copy_sub_buffer") == nullptr) return out;
  auto* fn = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA"));
  if (fn == nullptr) return out;
  out.copy_ = fn;
  out.display_ = display;
  out.drawable_ = drawable;
  return out;
}

void PartPresent::copy(int x, int y, int w, int h) const {
  if (copy_ == nullptr || w <= 0 || h <= 0) return;
  using Copy = void (*)(Display*, GLXDrawable, int, int, int, int);
  reinterpret_cast<Copy>(copy_)(static_cast<Display*>(display_), drawable_, x, y, w, h);
}

}  // namespace vumo::gui::app
