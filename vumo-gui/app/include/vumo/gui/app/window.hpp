#pragma once
// The windowed client's one window: GLFW with an OpenGL 3 context, ImGui's
// GLFW and OpenGL3 backends, the font bank in the atlas. The frame begins in
// First (events polled, ImGui frame started) and ends in Last (ImGui
// rendered over the camera's clear colour and shown, unless the picture is
// the one on screen already; on a software renderer only the region that
// changed is drawn and shown, see PartPresent); the draw systems run in
// between, in PostUpdate. Main thread only, like GLFW itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/app/part_present.hpp"
#include "vumo/gui/app/pointer_cursors.hpp"
#include "vumo/gui/app/redraw_gate.hpp"
#include "vumo/gui/chrome/top_bar.hpp"
#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/ui/window_input.hpp"
#include "vumo/gui/ui/font_bank.hpp"
#include "vumo/gui/ui/key_taps.hpp"

struct GLFWwindow;
struct ImGuiIO;

namespace vumo::gui::app {

inline constexpr const char* kWindowTitle = "JAXO";

// Component of the primary window's entity.
struct PrimaryWindow {
  GLFWwindow* handle = nullptr;
};

// Component: the camera the window's contents are drawn with.
struct RenderCamera {
  common::Rgba8 clear = theme::kCanvas;
};

// A rectangle of the screen, in screen coordinates.
struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenBox&) const = default;
};
// Where a window asked for at `width` x `height` opens on a monitor whose
// work area (the screen less its panels and docks) is `work`, with `frame`
// (its decorations' left, top, right and bottom, as the box's x, y, width
// and height) round it: sized down so the window and its frame fit the work
// area, centred in it. An unknown work area (empty) leaves the size asked
// for and the place to the window system (x and y 0, width and height as
// asked, with `placed` false).
struct WindowPlace {
  ScreenBox box;
  bool placed = false;
};
WindowPlace window_in_work_area(int width, int height, ScreenBox work, ScreenBox frame = {});

// Owns GLFW, the window, the GL context and the ImGui context with its
// backends; closes them in reverse order.
class ClientWindow {
 public:
  static base::Result<std::unique_ptr<ClientWindow>> open(int width, int height, const ui::FontBankOptions& fonts);
  ~ClientWindow();
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  GLFWwindow* handle() const { return window_; }
  const ui::FontBank& fonts() const { return fonts_; }

  // Keys and characters since the last call, in order. The window's own
  // callbacks keep them (and pass them on to ImGui's backend), so a
  // character above U+FFFF arrives whole, not as ImGui's 16-bit one.
  std::vector<ui::KeyEvent> take_input_events() { return std::exchange(input_events_, {}); }
  // Paths of the files dropped on the window since the last call.
  std::vector<std::string> take_dropped_paths() { return std::exchange(dropped_paths_, {}); }
  PointerCursors& cursors() { return cursors_; }
  RedrawGate& redraw() { return redraw_; }
  const PartPresent& part_present() const { return part_present_; }
  // Whether this frame must read the window's input state: an event came
  // since the last frame, or came few enough frames ago to still settle.
  bool take_activity();
  // Seconds since the previous frame (1/64 for the first).
  float frame_delta();
  // Kept from the resize events, not asked of the server every frame.
  std::pair<int, int> framebuffer_size() const { return framebuffer_; }
  // Set by the wait between frames, which takes the events itself.
  bool waited = false;
  // Passes ImGui the keys and characters kept back for the frame after the
  // one that has just read its input.
  void pass_kept_input();
  // Sets ImGui's pointer buttons (and, for a frame whose button changed, the
  // pointer's place then) from the input queue, after the backend's frame.
  void pass_pointer_buttons(ImGuiIO& io) const;

 private:
  ClientWindow() = default;
  static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
  static void on_char(GLFWwindow* window, unsigned int codepoint);
  static void on_pointer(GLFWwindow* window, double x, double y);
  static void on_button(GLFWwindow* window, int button, int action, int mods);
  static void on_drop(GLFWwindow* window, int count, const char** paths);
  static void on_refresh(GLFWwindow* window);
  static void on_stir(GLFWwindow* window);
  static void on_framebuffer(GLFWwindow* window, int width, int height);
  // Counts an event of the window and returns the window, if it is ours.
  static ClientWindow* stirred(GLFWwindow* window);
  static constexpr int kSettleFrames = 3;
  std::vector<ui::KeyEvent> input_events_;
  std::vector<std::string> dropped_paths_;
  ui::KeyTaps taps_;
  PointerCursors cursors_;
  RedrawGate redraw_;
  PartPresent part_present_;
  uint64_t events_ = 0, seen_ = 0;
  int settle_ = kSettleFrames;
  std::optional<std::chrono::steady_clock::time_point> last_frame_;
  std::pair<int, int> framebuffer_{0, 0};
  std::optional<std::pair<float, float>> pointer_;  // the last place the pointer moved to
  GLFWwindow* window_ = nullptr;
  bool glfw_ = false, imgui_ = false, glfw_backend_ = false, gl_backend_ = false;
  ui::FontBank fonts_;
};

// The frame counters at the start of the current second.
struct FrameStats {
  std::optional<ecs::Clock::time_point> since;
  uint64_t frames = 0, laid_out = 0, drawn = 0;
};

// World resource holding the window for the run; `stats` when
// VUMO_FRAME_STATS is "1" (each second logs how many frames were drawn).
struct WindowState {
  std::shared_ptr<ClientWindow> window;
  std::optional<FrameStats> stats;
  // The change tick when the interface was last laid out.
  ecs::Tick laid_out_at = 0;
};

// The terminals' font file for ui_config.toml's `term_font`: "builtin" (or
// nothing) is the font the client carries; another value names a font file,
// which must be a readable regular file, else the built-in font is used and
// `say` is told why.
std::string terminal_font_file(std::string_view term_font, const std::function<void(const std::string&)>& say);

// Opens the window (its terminal font from UiCfg when there is one), spawns
// its entity and adds the frame's begin and end systems. The error names what
// failed ("no display: ..." and the like).
base::Result<void> add_client_window(ecs::App& app);

// Startup: the camera entity, cleared in UiCfg's background colour.
void spawn_render_camera(ecs::World& world);

// Update, until done: the window icon (the logo), then the dock icon.
struct IconDone {
  bool done = false;
};
void set_window_icon(ecs::World& world, IconDone& state);

// The logo uploaded as a texture of the window's context (it lives as long
// as the context): the ImGui texture id and the aspect ratio; none when the
// image cannot be decoded.
std::optional<chrome::LogoImage> upload_logo_texture();

}  // namespace vumo::gui::app
