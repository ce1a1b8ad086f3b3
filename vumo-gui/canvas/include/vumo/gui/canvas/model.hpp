#pragma once
// The canvas model: plain code that turns one frame's pointer, keys and
// dropped files into engine commands (net::Cmd) and intents for the rest of
// the client, keeping the camera, selection, drag, wiring, placement and
// stamp state between frames. It reads the frame's rows (replicated board
// with the pending overlay, rows.hpp) and records the commands whose effect
// the board shows later in `pending`. Nothing here paints, sends or waits.
//
//   CanvasModel model(log);
//   CanvasStep step = model.step(frame, rows, wires, context, term_ui);
//   for (auto& cmd : step.cmds) send_on_link(cmd);
//   for (auto& intent : step.intents) apply(intent);
//
// Linux chords: Ctrl stands for the Mac's Command (marquee add, delete by
// Ctrl + right click, Ctrl+C/V/Z/B/L/J), Alt for Option (Alt-drag wires).

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/gui/canvas/keys.hpp"
#include "vumo/gui/canvas/rows.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/terminals/drops.hpp"
#include "vumo/gui/terminals/term_panel.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::canvas {

struct Rect {
  ui::Vec2 min, max;
  bool contains(ui::Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  ui::Vec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  bool overlaps(const Rect& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
};

// The floating boxes at the top of the board: the wave line and the
// minimap, where they are shown. Windows the chrome places keep out of both.
struct CanvasCorner {
  std::optional<Rect> wave_line, minimap;
};

struct CanvasFrame {
  Rect canvas;
  ui::PointerState pointer;        // its modifiers as reconciled with the system's
  std::vector<ui::KeyEvent> keys;  // the window's key events, in order
  std::vector<terminals::DroppedFile> drops;
  Clock::time_point now = Clock::now();
  float cell = kCellPoints;  // a cell's side at zoom 1 (ui_config.toml's cell_size)
  // The palette and tray along the bottom: a press there, like one on the
  // board, leaves the keys with the board.
  std::optional<Rect> tools;
};

// What the model reads of the rest of the client this frame.
struct CanvasContext {
  std::span<const PaletteItem> palette;
  std::set<std::string> running_sessions;  // agents whose terminal session runs
  bool signed_in = false;
  std::string preferred_harness;
  bool avatar_mode = false;
  terminals::Clipboard* clipboard = nullptr;
  std::function<BoardCopy()> board;  // read only when copying
};

namespace intent {
struct OpenTerminal {
  std::string agent_id;
  bool operator==(const OpenTerminal&) const = default;
};
// Files dropped on an agent: their paths, each followed by a space.
struct TypeIntoTerminal {
  std::string agent_id;
  std::string text;
  bool operator==(const TypeIntoTerminal&) const = default;
};
struct ToggleLogPanel {
  bool operator==(const ToggleLogPanel&) const = default;
};
struct ToggleHelp {
  bool operator==(const ToggleHelp&) const = default;
};
// Canvas and avatar mode swap; the graph view stays.
struct SwitchView {
  bool operator==(const SwitchView&) const = default;
};
struct SaveBlueprint {
  bool operator==(const SaveBlueprint&) const = default;
};
struct OpenLibrary {
  bool operator==(const OpenLibrary&) const = default;
};
}  // namespace intent
using CanvasIntent = std::variant<intent::OpenTerminal, intent::TypeIntoTerminal, intent::ToggleLogPanel,
                                  intent::ToggleHelp, intent::SwitchView, intent::SaveBlueprint, intent::OpenLibrary>;

// The local cursor as the other operators should see it.
struct CursorView {
  std::optional<std::array<float, 2>> pos;      // fractional grid point, while over the canvas
  std::optional<std::string> drag;              // the node being dragged
  std::optional<std::array<float, 4>> marquee;  // min x, min y, max x, max y
};

struct CanvasStep {
  std::vector<net::Cmd> cmds;  // in sending order
  std::vector<CanvasIntent> intents;
  std::optional<std::string> hovered;
  std::set<std::string> marquee_preview;
  CursorView cursor;
  float avatar_x = 0, avatar_y = 0;
  bool fire = false;
};

// Screen geometry of the board under a camera.
struct Mapping {
  ui::Vec2 origin;
  float cell = kCellPoints;
  static Mapping of(const Rect& canvas, const Cam& cam, float cell_points = kCellPoints);
  std::array<int32_t, 2> cell_at(ui::Vec2 p) const;
  std::array<float, 2> grid_at(ui::Vec2 p) const;
  Rect node_rect(const NodeRow& row) const;
};

// What the wheel's `wheel` points (positive up) multiply a zoom by; the
// board and the graph view zoom alike.
float wheel_zoom_factor(float wheel);
// Scroll zoom about the pointer: the grid point under it stays there.
void scroll_zoom(Cam& cam, const Rect& canvas, ui::Vec2 pointer, float wheel);

// A node id the client makes: eight hex digits, `base` plus `offset` times
// 0x9E3779B1 (modulo 2^32), so the files of one drop get distinct ids.
std::string format_node_id(uint32_t base, uint32_t offset);

class CanvasModel {
 public:
  explicit CanvasModel(base::Log log = base::Log());

  CanvasStep step(const CanvasFrame& frame, std::vector<NodeRow>& rows, std::span<const WireRow> wires,
                  const CanvasContext& context, terminals::TermUi& term_ui);

  UiState ui;
  Cam cam;
  Pending pending;

 private:
  struct Press {
    ui::Vec2 at;
    std::optional<std::string> node;
    bool dragging = false;
    bool dismissed = false;  // it closed the tool popup and is no click
  };
  struct LastClick {
    std::string node;
    ui::Vec2 at;
    Clock::time_point when;
  };
  struct Frame;  // one step's working values

  void send(Frame& f, net::Cmd cmd, bool record);
  uint32_t next_id_base();
  void apply_key_effects(Frame& f, const CanvasKeys& keys);
  void copy_selection(Frame& f);
  void paste(Frame& f, const std::string& text);
  void rotate(Frame& f);
  void remove(Frame& f);
  void track_pointer(Frame& f);
  void handle_drops(Frame& f);
  void drop_on_board(Frame& f);
  void node_interaction(Frame& f);
  void empty_click(Frame& f);
  void place_click(Frame& f, bool enter);
  void marquee_end(Frame& f);
  bool area_occupied(const Frame& f, int32_t gx, int32_t gy, int32_t w, int32_t h) const;
  std::optional<std::string> topmost_at(const Frame& f, ui::Vec2 p) const;

  base::Log log_;
  std::set<int> held_;
  std::array<bool, 3> was_down_{};
  std::optional<ui::Vec2> last_pointer_;
  std::optional<Press> press_;
  std::optional<LastClick> last_click_;
  uint32_t last_id_ = 0;
  bool board_focus_ = true;  // the last press was on the board (or its palette)
};

}  // namespace vumo::gui::canvas
