#pragma once
// The terminal panel: one agent's screen drawn with its colours, a block
// cursor, the mouse selection, a scrollback view driven by the wheel (or
// wheel reports to a program that asked for the mouse) and a focus outline.
// draw_terminal_view paints and updates the view state that lives on the
// screen (selection, scroll offset, wheel remainder); what has to happen
// outside the drawing (the new size, focus, the clipboard, bytes for the
// program) comes back as a TermIntent that apply_term_intent carries out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/common/board_entries.hpp"
#include "vumo/gui/terminals/pty_reader.hpp"
#include "vumo/gui/terminals/term_screen.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::terminals {

using common::Rgba8;

inline constexpr float kTermFontSize = 13.0f;
inline constexpr float kTermLabelSize = 10.0f;
inline constexpr float kWheelPointsPerLine = 20.0f;
inline constexpr int kMaxWheelReports = 8;
inline constexpr uint64_t kMinPanelCols = 20, kMinPanelRows = 5;

// World resource: the terminal the side panel drew last (it forgets it as it
// starts to draw again) and whether keys go to it.
struct TermUi {
  std::optional<std::string> agent;
  std::optional<std::pair<ui::Vec2, ui::Vec2>> rect;
  bool focused = false;
};

// Where the system clipboard is: GLFW's text clipboard through the ui room
// in the client, a string in tests.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> text() = 0;
  virtual bool set_text(std::string_view text) = 0;
};
class UiClipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override { return ui::clipboard_text(); }
  bool set_text(std::string_view text) override {
    ui::set_clipboard_text(text);
    return true;
  }
};

// How the operator's settings have terminals drawn: the text size (which
// sets the cell size), the cursor's colour and shape.
enum class CursorShape : uint8_t { Block, Bar, Underline };
struct TermLook {
  float font_size = kTermFontSize;
  Rgba8 cursor = theme::kCursor;
  CursorShape cursor_shape = CursorShape::Block;
};
// "bar" and "underline" (any case); every other name is the block.
CursorShape cursor_shape_named(std::string_view name);

struct TermPanelMetrics {
  float cell_width = 8, row_height = 16;
  TermLook look{};
};
// The terminal font's metrics at the look's size: "M" rounded to whole
// points, the row height.
TermPanelMetrics terminal_metrics(const TermLook& look = {});

// Colours as drawn.
Rgba8 indexed_colour(uint8_t index);
Rgba8 background_colour(const TermColor& c);
Rgba8 foreground_colour(const TermColor& c, bool bold);

struct TermIntent {
  uint64_t rows = 0, cols = 0;  // the size the view has room for
  std::pair<ui::Vec2, ui::Vec2> rect;
  bool focus = false;               // the view was clicked
  std::optional<std::string> copy;  // for the clipboard
  std::string to_program;           // wheel reports
};

// Selection by dragging, in cells from the region's top-left corner.
void update_terminal_selection(TermScreen& screen, const ui::RegionInput& region, float cell_width, float row_height);

// The text under the selection, trailing whitespace removed per row; none
// without both ends or when it is empty.
std::optional<std::string> selection_text(const TermScreen& screen);

// The visible rows, the selection and the cursor at origin.
void draw_terminal_grid(ui::Painter& painter, const TermScreen& screen, ui::Vec2 origin,
                        const TermPanelMetrics& metrics);

// `copy_command`: this frame's input holds the copy command (it copies here
// only while the terminal is not focused; focused, the input does).
TermIntent draw_terminal_view(ui::Painter& painter, const ui::RegionInput& region, const TermPanelMetrics& metrics,
                              TerminalShared& shared, const TermUi& term_ui, bool copy_command);

// Everything but the size, which the session applies (it also resizes the
// program's terminal).
void apply_term_intent(const TermIntent& intent, std::string_view agent_id, TerminalShared& shared, TermUi& term_ui,
                       Clipboard& clipboard);

}  // namespace vumo::gui::terminals
