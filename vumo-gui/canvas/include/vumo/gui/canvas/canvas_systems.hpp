#pragma once
// The canvas in the client's frame: the board read from the replicated
// world, the pending overlay, the model's step over the frame's input, its
// commands sent on the link (command channel), the local cursor published,
// and its intents applied or left for the rooms that own them. The link must
// be exactly one entity; without it nothing here runs, so nothing on the
// board can be edited while the client is not connected.
//
//   add_canvas(app, log);          // resources, receivers, export systems
//   add_canvas_stage(app);         // windowed: the canvas's dialogs
//   step_canvas(world);            // windowed, in the draw chain: ImGui's input stepped, commands and shots sent
//   draw_canvas(world);            // then the board painted as the step left it; it sends nothing
//
// Headless drivers and tests call run_canvas_frame with an input of their own.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/draw_helpers.hpp"
#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/canvas/game_paint.hpp"
#include "vumo/gui/canvas/node_paint.hpp"
#include "vumo/gui/canvas/shots.hpp"
#include "vumo/gui/canvas/wire_paint.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace vumo::gui::canvas {

// World resource: 0 canvas, 1 graph view, 2 avatar mode.
struct ViewMode {
  uint8_t value = 0;
};

// The pointer's shape over the canvas; the window draws it.
enum class PointerShape : uint8_t { Grabbing, Crosshair, PointingHand };
// World resource: the shape the canvas wants this frame (none: the toolkit's).
struct CanvasPointer {
  std::optional<PointerShape> shape;
};
// Grabbing while a node is dragged, a crosshair while wiring, drawing a
// marquee or placing, a pointing hand over a node; otherwise none.
std::optional<PointerShape> canvas_pointer_shape(const UiState& ui, const std::optional<std::string>& hovered);

// World resource the window writes each frame: the modifier keys as the
// system holds them (Ctrl for the Mac's Command). Without it the toolkit's
// view is taken as it is.
struct SystemModifiers {
  ModifierStates keys;
};

// World resource: files dropped on the window, taken by the next canvas frame
// unless the pointer is inside `claim`, the area of a panel that takes drops
// of its own (the vault inspector's .env import).
struct CanvasDrops {
  std::vector<terminals::DroppedFile> files;
  std::optional<ui::ScreenRect> claim;
};

// World resource: how much of the canvas's right side the side panel covered
// when last drawn (0 when closed), and of its foot the bottom chrome; the
// canvas keeps its corner widgets and the selected node out of them, the
// graph view its fitted diagram.
struct CanvasCover {
  float right = 0;
  float bottom = 0;  // the bottom chrome's height (the palette bar, the tray)
  float log = 0;     // how far above the window's foot the open engine log reaches (0: closed)
};

// The floating boxes at the top of `canvas` this frame (CanvasCorner), as
// the canvas paints them: the wave line (while the board has a wave record)
// and the minimap (while it is on and the board has nodes), the minimap left
// of the side panel and below the wave line where the two would meet.
CanvasCorner canvas_corner(ecs::World& world, const Rect& canvas);

// World resource: the model, the frame's board as last drawn, and the
// intents other rooms carry out (OpenTerminal, TypeIntoTerminal,
// ToggleLogPanel, ToggleHelp), oldest first; their owners take them.
struct CanvasState {
  CanvasModel model;
  BoardFrame board;
  CanvasStep last;
  std::vector<CanvasIntent> outbox;
  NodeMemory paint;     // graph and lab flashes across frames
  HealthMemory health;  // the local avatar's last health, for hit flashes
  ShotEffects shots;
  ModifierMismatch modifier_memory{};  // what disagreed last frame
  BoardIndex index{};                  // the drawn board's look-ups, their tables kept between frames
};

// The client's canvas before anything happened: the camera at kStartCam.
CanvasState canvas_state_at_start(base::Log log);

// World resource: the zero of the canvas's paint clock (pulses, shots and
// flashes count seconds from it), set when the canvas is added.
struct CanvasClock {
  Clock::time_point started = Clock::now();
  float seconds(Clock::time_point now) const { return std::chrono::duration<float>(now - started).count(); }
};

// World resource: the frame step_canvas took this frame, which draw_canvas
// paints (none: nothing to paint, no link or another view is up), and
// whether the pointer was over another window.
struct CanvasDrawFrame {
  std::optional<CanvasFrame> frame;
  bool over_window = false;
};

// In avatar mode, after the model's step: the camera drifts toward the
// predicted avatar, the aim follows the pointer and turns the avatar, a
// dead avatar stands still, and a fire the model asked for that the
// cooldown allows becomes a tracer and the shot to send. Outside avatar
// mode, or without a predicted avatar, nothing.
std::optional<net::ShotFired> step_local_avatar(ecs::World& world, CanvasState& state, const CanvasFrame& frame,
                                                float now);

// One frame; none when there is not exactly one link. Commands have been
// sent when it returns.
std::optional<CanvasStep> run_canvas_frame(ecs::World& world, const CanvasFrame& frame,
                                           terminals::Clipboard* clipboard);

// SaveBlueprint, OpenLibrary and SwitchView are the canvas's own; the rest
// go to the outbox.
void apply_canvas_intent(ecs::World& world, const CanvasIntent& intent);

void add_canvas(ecs::App& app, base::Log log);
void add_canvas_stage(ecs::App& app);
// The canvas's frame from the toolkit's input: the pointer and keys not
// taken by a terminal drawn this frame (TermUi), the modifiers as the system
// holds them, the drops no panel claims, over the area the side panel left
// (CanvasCover); so the assembly runs it after the side panel. It steps the
// model, sends its commands and a shot fired, and leaves the frame in
// CanvasDrawFrame.
void step_canvas(ecs::World& world);
// The board painted as step_canvas left it this frame.
void draw_canvas(ecs::World& world);

}  // namespace vumo::gui::canvas
