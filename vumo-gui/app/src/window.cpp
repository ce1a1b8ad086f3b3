#include "vumo/gui/app/window.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/app/app_icon.hpp"
#include "vumo/gui/app/client_plugin.hpp"
#include "vumo/base/log.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/ui/window_input.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/redraw_ask.hpp"
#include "vumo/gui/ui/toolkit_style.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::app {
namespace {

std::string glfw_error_text() {
  const char* text = nullptr;
  glfwGetError(&text);
  return text != nullptr ? text : "unknown error";
}

bool frame_stats_asked() {
  const auto v = common::env_text("VUMO_FRAME_STATS");
  if (!v) return false;
  std::string lower = *v;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "1" || lower == "true";
}

template <class... Cs>
bool touched(const ecs::World& world, ecs::Tick since, std::tuple<Cs...>*) {
  return world.touched_since<Cs...>(since);
}

// Every frame takes the window's events; a frame the interface is due in
// (see RedrawGate::due) also opens an ImGui frame, which the drawing systems
// wait for. The others leave the screen as it is.
void begin_frame(ecs::World& world) {
  auto* state = world.get_resource<WindowState>();
  if (state == nullptr || !state->window) return;
  // The wait before the frame took the events already; a frame that had no
  // wait (the previous one overran) takes them here.
  if (!std::exchange(state->window->waited, false)) glfwPollEvents();
  // Without new events the window is as it was read last frame: reading it
  // again costs round trips to the X server and nothing else.
  const bool fresh = state->window->take_activity();
  // Read right after the events, so both views cover the same moment.
  if (fresh) {
    if (auto keys = system_modifiers(state->window->handle())) world.insert_resource(canvas::SystemModifiers{*keys});
  }
  if (auto* input = world.get_resource<ui::WindowInput>()) input->keys = state->window->take_input_events();
  if (auto* drops = world.get_resource<canvas::CanvasDrops>()) {
    for (auto& path : state->window->take_dropped_paths()) drops->files.push_back({"", std::move(path), std::nullopt});
  }
  if (glfwWindowShouldClose(state->window->handle())) world.send_event(ecs::AppExit{0});
  if (auto* focus = world.get_resource<account::WindowFocus>(); focus != nullptr && fresh) {
    focus->focused = glfwGetWindowAttrib(state->window->handle(), GLFW_FOCUSED) == GLFW_TRUE;
  }
  const bool replicated = touched(world, state->laid_out_at, static_cast<protocol::ReplicatedComponents*>(nullptr));
  // The frame that ends the run is laid out too: the panels hand over what
  // was typed into them in it (a board at rest lays out no other).
  const auto* exits = world.get_resource<ecs::Events<ecs::AppExit>>();
  const bool leaving = exits != nullptr && !exits->this_frame().empty();
  auto& ask = world.init_resource<ui::RedrawAsk>();
  if (!state->window->redraw().due(fresh || leaving, replicated, ecs::Clock::now(), ask.at)) return;
  // This frame's drawing asks again for what it still shows.
  ask.at.reset();
  state->laid_out_at = world.change_tick();
  // While the canvas's own pointer shows, ImGui's backend leaves it alone.
  ImGuiIO& io = ImGui::GetIO();
  if (state->window->cursors().showing())
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  ImGui_ImplOpenGL3_NewFrame();
  // The backend asks the X server for the pointer, the focus and the window
  // size (round trips); without new events they are as it read them last,
  // so a frame laid out for a timer or a replicated change keeps those.
  if (fresh) ImGui_ImplGlfw_NewFrame();
  state->window->pass_pointer_buttons(io);
  // Ours, as the backend's counts only the frames it saw.
  io.DeltaTime = state->window->frame_delta();
  ImGui::NewFrame();
}

// One line a second: how many of the frames reached the screen.
void report_frames(ecs::World& world, const RedrawGate& gate, FrameStats& stats) {
  const auto now = ecs::Clock::now();
  if (!stats.since) {
    stats = {now, gate.frames(), gate.laid_out(), gate.drawn()};
    return;
  }
  const auto span = std::chrono::duration<double>(now - *stats.since).count();
  if (span < 1.0) return;
  if (const auto* log = world.get_resource<GuiLog>()) {
    log->log.info("[gui] frames: drew {} of {} in {:.2f} s (laid out {})", gate.drawn() - stats.drawn,
                  gate.frames() - stats.frames, span, gate.laid_out() - stats.laid_out);
  }
  stats = {now, gate.frames(), gate.laid_out(), gate.drawn()};
}

// Narrows every command's clip rectangle to the region (framebuffer pixels),
// so a frame redraws that region only.
void clip_to(ImDrawData& data, const RedrawGate::Region& region) {
  const ImVec2 scale = data.FramebufferScale, at = data.DisplayPos;
  const float x0 = at.x + static_cast<float>(region.x0) / scale.x, y0 = at.y + static_cast<float>(region.y0) / scale.y;
  const float x1 = at.x + static_cast<float>(region.x1) / scale.x, y1 = at.y + static_cast<float>(region.y1) / scale.y;
  for (int i = 0; i < data.CmdListsCount; ++i) {
    for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
      ImVec4& c = cmd.ClipRect;
      c = ImVec4(std::max(c.x, x0), std::max(c.y, y0), std::min(c.z, x1), std::min(c.w, y1));
      // Outside the region: an empty rectangle, which draws nothing.
      if (c.z < c.x) c.z = c.x;
      if (c.w < c.y) c.w = c.y;
    }
  }
}

void end_frame(ecs::World& world) {
  auto* state = world.get_resource<WindowState>();
  if (state == nullptr || !state->window) return;
  if (state->stats) report_frames(world, state->window->redraw(), *state->stats);
  if (!ui::frame_in_progress()) return;
  ImGui::Render();
  state->window->pass_kept_input();
  const auto* pointer = world.get_resource<canvas::CanvasPointer>();
  state->window->cursors().show(state->window->handle(), pointer != nullptr ? pointer->shape : std::nullopt);
  const auto [w, h] = state->window->framebuffer_size();
  common::Rgba8 clear = theme::kCanvas;
  for (auto [e, camera] : world.view<const RenderCamera>()) clear = camera.clear;
  const uint32_t packed = (uint32_t{clear.r} << 24) | (uint32_t{clear.g} << 16) | (uint32_t{clear.b} << 8) | clear.a;
  auto& gate = state->window->redraw();
  ImDrawData& data = *ImGui::GetDrawData();
  if (!gate.changed(data, w, h, packed)) return;
  const auto& present = state->window->part_present();
  const auto& damage = gate.damage();
  glViewport(0, 0, w, h);
  glClearColor(clear.r / 255.f, clear.g / 255.f, clear.b / 255.f, clear.a / 255.f);
  if (present.ready() && damage) {
    // Nothing that shows moved (a vertex no triangle uses).
    if (damage->x1 <= damage->x0 || damage->y1 <= damage->y0) return;
    const int gl_y = h - damage->y1, rw = damage->x1 - damage->x0, rh = damage->y1 - damage->y0;
    glEnable(GL_SCISSOR_TEST);
    glScissor(damage->x0, gl_y, rw, rh);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    clip_to(data, *damage);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    present.copy(damage->x0, gl_y, rw, rh);
    return;
  }
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  glfwSwapBuffers(state->window->handle());
}

// The keys ImGui's text fields act on besides typing.
bool edits_text(int key) {
  switch (key) {
    case GLFW_KEY_TAB:
    case GLFW_KEY_LEFT:
    case GLFW_KEY_RIGHT:
    case GLFW_KEY_UP:
    case GLFW_KEY_DOWN:
    case GLFW_KEY_PAGE_UP:
    case GLFW_KEY_PAGE_DOWN:
    case GLFW_KEY_HOME:
    case GLFW_KEY_END:
    case GLFW_KEY_INSERT:
    case GLFW_KEY_DELETE:
    case GLFW_KEY_BACKSPACE:
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
    case GLFW_KEY_ESCAPE:
      return true;
    default:
      return false;
  }
}

bool modifier_key(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

}  // namespace

ClientWindow* ClientWindow::stirred(GLFWwindow* window) {
  auto* self = static_cast<ClientWindow*>(glfwGetWindowUserPointer(window));
  if (self != nullptr) ++self->events_;
  return self;
}

bool ClientWindow::take_activity() {
  if (events_ != seen_) {
    seen_ = events_;
    // A press and its release can land in one poll; the backend must read
    // the buttons once more to see them up, and widgets settle a frame later.
    settle_ = kSettleFrames;
  }
  // Kept keys reach ImGui only through frames that read them.
  if (taps_.keeping()) settle_ = kSettleFrames;
  if (settle_ == 0) return false;
  --settle_;
  return true;
}

float ClientWindow::frame_delta() {
  const auto now = std::chrono::steady_clock::now();
  const float dt = last_frame_ ? std::chrono::duration<float>(now - *last_frame_).count() : 1.0f / 64.0f;
  last_frame_ = now;
  return std::max(dt, 1e-4f);
}

void ClientWindow::on_stir(GLFWwindow* window) { stirred(window); }

void ClientWindow::on_framebuffer(GLFWwindow* window, int width, int height) {
  if (auto* self = stirred(window)) self->framebuffer_ = {width, height};
}

void ClientWindow::on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  auto* self = stirred(window);
  if (self == nullptr || key == GLFW_KEY_UNKNOWN) return;
  ui::KeyPress k;
  k.key = key;
  k.pressed = action != GLFW_RELEASE;
  k.repeat = action == GLFW_REPEAT;
  k.alt = (mods & GLFW_MOD_ALT) != 0;
  k.ctrl = (mods & GLFW_MOD_CONTROL) != 0;
  k.shift = (mods & GLFW_MOD_SHIFT) != 0;
  k.command = (mods & GLFW_MOD_SUPER) != 0;
  self->input_events_.emplace_back(k);
  // The backend is called from here, not chained: a key's change may have to
  // wait for a later frame. A repeat changes no key's state.
  const ui::KeyTaps::Input in{false, key, scancode, action, mods, edits_text(key), 0, modifier_key(key)};
  if (action != GLFW_REPEAT && !self->taps_.pass_now(in)) return;
  ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
}

void ClientWindow::pass_kept_input() {
  for (const auto& in : taps_.frame_read()) {
    if (in.is_char)
      ImGui_ImplGlfw_CharCallback(window_, in.codepoint);
    else
      ImGui_ImplGlfw_KeyCallback(window_, in.key, in.scancode, in.action, in.mods);
  }
}

void ClientWindow::on_pointer(GLFWwindow* window, double x, double y) {
  if (auto* self = stirred(window)) self->pointer_ = {static_cast<float>(x), static_cast<float>(y)};
}

void ClientWindow::on_button(GLFWwindow* window, int button, int action, int mods) {
  auto* self = stirred(window);
  if (self == nullptr || button < 0 || button >= ui::KeyTaps::kButtons) return;
  if (!self->pointer_) {
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    self->pointer_ = {static_cast<float>(x), static_cast<float>(y)};
  }
  ui::KeyTaps::Input in;
  in.action = action;
  in.mods = mods;
  in.button = button;
  in.x = self->pointer_->first;
  in.y = self->pointer_->second;
  // Kept or not, the button reaches ImGui through pass_pointer_buttons.
  (void)self->taps_.pass_now(in);
}

void ClientWindow::pass_pointer_buttons(ImGuiIO& io) const {
  // In place of what the backend read of the buttons: the queue's view, so a
  // click held behind keys is seen when its turn comes, and where it was made.
  const auto& down = taps_.buttons();
  for (size_t b = 0; b < down.size(); ++b) io.MouseDown[b] = down[b];
  if (auto at = taps_.clicked_at()) io.MousePos = ImVec2(at->x, at->y);
}

void ClientWindow::on_char(GLFWwindow* window, unsigned int codepoint) {
  auto* self = stirred(window);
  if (self == nullptr) return;
  auto* text = self->input_events_.empty() ? nullptr : std::get_if<ui::TypedText>(&self->input_events_.back());
  if (text != nullptr)
    text->text.push_back(static_cast<char32_t>(codepoint));
  else
    self->input_events_.emplace_back(ui::TypedText{std::u32string(1, static_cast<char32_t>(codepoint))});
  // Like the keys: a character waits its turn behind a key changed before it.
  if (self->taps_.pass_now({true, 0, 0, 0, 0, false, codepoint, false})) ImGui_ImplGlfw_CharCallback(window, codepoint);
}

void ClientWindow::on_refresh(GLFWwindow* window) {
  if (auto* self = stirred(window)) self->redraw_.invalidate();
}

void ClientWindow::on_drop(GLFWwindow* window, int count, const char** paths) {
  auto* self = stirred(window);
  if (self == nullptr) return;
  for (int i = 0; i < count; ++i)
    if (paths[i] != nullptr) self->dropped_paths_.emplace_back(paths[i]);
}

WindowPlace window_in_work_area(int width, int height, ScreenBox work, ScreenBox frame) {
  WindowPlace out{{0, 0, width, height}, false};
  if (work.width <= 0 || work.height <= 0) return out;
  const int room_w = std::max(work.width - frame.x - frame.width, 1);
  const int room_h = std::max(work.height - frame.y - frame.height, 1);
  out.box.width = std::clamp(width, 1, room_w);
  out.box.height = std::clamp(height, 1, room_h);
  out.box.x = work.x + frame.x + (room_w - out.box.width) / 2;
  out.box.y = work.y + frame.y + (room_h - out.box.height) / 2;
  out.placed = true;
  return out;
}

base::Result<std::unique_ptr<ClientWindow>> ClientWindow::open(int width, int height,
                                                               const ui::FontBankOptions& fonts) {
  std::unique_ptr<ClientWindow> w(new ClientWindow());
  if (glfwInit() != GLFW_TRUE) return base::Err("the window system is not reachable: {}", glfw_error_text());
  w->glfw_ = true;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // Opened hidden, then sized into the screen's work area once its frame
  // is known, and shown there: a small screen keeps every edge in view.
  ScreenBox work;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    glfwGetMonitorWorkarea(monitor, &work.x, &work.y, &work.width, &work.height);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  const WindowPlace first = window_in_work_area(width, height, work);
  w->window_ = glfwCreateWindow(first.box.width, first.box.height, kWindowTitle, nullptr, nullptr);
  if (w->window_ == nullptr) return base::Err("cannot open the window: {}", glfw_error_text());
  ScreenBox frame;
  glfwGetWindowFrameSize(w->window_, &frame.x, &frame.y, &frame.width, &frame.height);
  const WindowPlace place = window_in_work_area(width, height, work, frame);
  if (place.placed) {
    glfwSetWindowSize(w->window_, place.box.width, place.box.height);
    glfwSetWindowPos(w->window_, place.box.x, place.box.y);
  }
  glfwShowWindow(w->window_);
  glfwMakeContextCurrent(w->window_);
  glfwSwapInterval(1);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  w->imgui_ = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  // A blinking caret redraws the whole window twice a second for as long as
  // a field has the focus (the sign-in view at rest): it stands still.
  io.ConfigInputTextCursorBlink = false;
  ui::use_theme_colours(ImGui::GetStyle());
  w->fonts_ = ui::build_font_bank(*io.Fonts, fonts);
  // Ours first: the backend chains to callbacks it finds installed. The key
  // and character callbacks come after it and call it in turn (see on_key).
  glfwSetWindowUserPointer(w->window_, w.get());
  glfwSetDropCallback(w->window_, &ClientWindow::on_drop);
  glfwSetWindowRefreshCallback(w->window_, &ClientWindow::on_refresh);
  glfwSetFramebufferSizeCallback(w->window_, &ClientWindow::on_framebuffer);
  glfwSetCursorPosCallback(w->window_, &ClientWindow::on_pointer);
  glfwSetMouseButtonCallback(w->window_, &ClientWindow::on_button);
  glfwSetScrollCallback(w->window_, [](GLFWwindow* win, double, double) { on_stir(win); });
  glfwSetCursorEnterCallback(w->window_, [](GLFWwindow* win, int) { on_stir(win); });
  glfwSetWindowFocusCallback(w->window_, [](GLFWwindow* win, int) { on_stir(win); });
  glfwSetWindowSizeCallback(w->window_, [](GLFWwindow* win, int, int) { on_stir(win); });
  // A moved window moves the pointer within it without any pointer event.
  glfwSetWindowPosCallback(w->window_, [](GLFWwindow* win, int, int) { on_stir(win); });
  glfwGetFramebufferSize(w->window_, &w->framebuffer_.first, &w->framebuffer_.second);
  if (!ImGui_ImplGlfw_InitForOpenGL(w->window_, true)) return base::Err("the ImGui GLFW backend failed to start");
  w->glfw_backend_ = true;
  glfwSetKeyCallback(w->window_, &ClientWindow::on_key);
  glfwSetCharCallback(w->window_, &ClientWindow::on_char);
  if (!ImGui_ImplOpenGL3_Init("#version 130")) return base::Err("the ImGui OpenGL backend failed to start");
  w->gl_backend_ = true;
  w->cursors_.create();
  w->part_present_ = PartPresent::detect(w->window_);
  return w;
}

ClientWindow::~ClientWindow() {
  if (gl_backend_) ImGui_ImplOpenGL3_Shutdown();
  if (glfw_backend_) ImGui_ImplGlfw_Shutdown();
  if (imgui_) ImGui::DestroyContext();
  if (glfw_) cursors_.destroy();
  if (window_ != nullptr) glfwDestroyWindow(window_);
  if (glfw_) glfwTerminate();
}

std::string terminal_font_file(std::string_view term_font, const std::function<void(const std::string&)>& say) {
  if (term_font.empty() || term_font == "builtin") return ui::kDefaultMonoFont;
  const std::string path(term_font);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) {
    say(fmt::format("[gui] terminal font {} is not a readable file \u2014 using the built-in font", path));
    return ui::kDefaultMonoFont;
  }
  return path;
}

base::Result<void> add_client_window(ecs::App& app) {
  ui::FontBankOptions fonts;
  fonts.emoji_font = ui::emoji_font_from_env();
  if (const auto* cfg = app.world().get_resource<files::UiCfg>()) {
    fonts.mono_path = terminal_font_file(cfg->config.term_font, base::write_stderr_line);
  }
  auto window = ClientWindow::open(1280, 800, fonts);
  if (!window) return std::move(window).take_error();
  std::shared_ptr<ClientWindow> shared = std::move(*window);
  // Between frames the client waits on the window's events with the frame's
  // time-out; events are taken as they come, and the next frame still starts
  // at its slot, so a flood of pointer motion does not run frames faster.
  app.set_sleeper([window = shared.get()](ecs::Clock::time_point until) {
    for (auto now = ecs::Clock::now(); now < until; now = ecs::Clock::now()) {
      glfwWaitEventsTimeout(std::chrono::duration<double>(until - now).count());
      window->waited = true;
    }
  });
  app.world().spawn(PrimaryWindow{shared->handle()});
  WindowState state{shared, std::nullopt};
  if (frame_stats_asked()) state.stats.emplace();
  app.insert_resource(std::move(state));
  app.init_resource<ui::WindowInput>();
  app.configure_set(ecs::PostUpdate, std::string(ui::kInterfaceSystems)).run_if([](ecs::World&) {
    return ui::frame_in_progress();
  });
  app.add_system(ecs::First, "begin_ui_frame", begin_frame);
  app.add_system(ecs::Last, "end_ui_frame", end_frame);
  return base::Ok();
}

void spawn_render_camera(ecs::World& world) {
  RenderCamera camera;
  if (const auto* cfg = world.get_resource<files::UiCfg>()) {
    const auto& bg = cfg->config.bg_color;
    camera.clear = {bg[0], bg[1], bg[2], 255};
  }
  world.spawn(camera);
}

void set_window_icon(ecs::World& world, IconDone& state) {
  if (state.done) return;
  GLFWwindow* window = nullptr;
  int windows = 0;
  for (auto [e, primary] : world.view<const PrimaryWindow>()) {
    window = primary.handle;
    ++windows;
  }
  if (windows != 1 || window == nullptr) return;
  auto image = load_window_icon();
  if (!image) return;
  GLFWimage icon{image->width, image->height, image->pixels.data()};
  glfwSetWindowIcon(window, 1, &icon);
  (void)set_app_icon();
  state.done = true;
}

std::optional<chrome::LogoImage> upload_logo_texture() {
  auto image = load_window_icon();
  if (!image || image->height <= 0) return std::nullopt;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image->pixels.data());
  return chrome::LogoImage{reinterpret_cast<void*>(static_cast<uintptr_t>(tex)),
                           static_cast<float>(image->width) / static_cast<float>(image->height)};
}

}  // namespace vumo::gui::app
