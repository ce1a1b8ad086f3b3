#pragma once
// Widgets of the right-hand side panel and its inspectors: the panel itself
// (one identity for every inspector, so a width the operator drags carries
// over), texts at a point size, fields that report focus and change, small
// and coloured buttons, and per-widget view memory for flags that only change
// how a view looks (kept by ImGui for the session, never saved).

#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

// The side panel's width in a window `window` points wide. It is a share of
// the window: the share the operator dragged to when there is one, else the
// opener's initial width as its share of a 1920-point window. It stays
// between the opener's minimum (which gives way to 40 % of a narrow window,
// so the board keeps most of it) and half the window.
inline constexpr float kSidePanelMaxShare = 0.5f, kSidePanelMinShare = 0.4f, kSidePanelReference = 1920;
float side_panel_width(float window, std::optional<float> dragged_share, float min_width, float initial_width);

// The side panel on the right edge, from `top` to the bottom of the display,
// as wide as side_panel_width says. The dragged share is kept under the one
// panel identity for the session, so it carries over between openers and
// window sizes. The left edge drags. Ends when the scope ends.
class SidePanel {
 public:
  SidePanel(float min_width, float initial_width, float top);
  ~SidePanel();
  SidePanel(const SidePanel&) = delete;
  SidePanel& operator=(const SidePanel&) = delete;
  float width() const { return width_; }

 private:
  float width_ = 0;
};

inline constexpr std::string_view kSidePanelName = "##side_panel";

// Whether an ImGui frame is open on this thread (false in headless runs).
bool frame_in_progress();
// The set of the systems that only lay out the interface: the windowed client
// runs them only in a frame that has an ImGui frame open.
inline constexpr std::string_view kInterfaceSystems = "interface";

// Text at `points` in the sans face; `wrap` breaks it at the panel's width.
void text(std::string_view text, Rgba8 colour, float points, bool wrap = false);
// The same, put at the right end of the current row.
void text_right(std::string_view text, Rgba8 colour, float points);

// Text that reads as a link (underlined under the pointer); true when clicked.
bool link(std::string_view text, Rgba8 colour, float points);

struct FieldReport {
  bool changed = false;
  bool focused = false;  // owns the keyboard in this frame
  bool enter = false;
};
// A one-line text field over `value` as wide as the space left.
FieldReport edit_line(std::string_view id, std::string& value);
// A one-line field that can be selected and copied but not changed.
void read_only_line(std::string_view id, std::string_view value);

// A button with text at `points`; true when pressed this frame.
bool small_button(std::string_view text, float points);
// A button whose text and fill have their own colours.
bool coloured_button(std::string_view text, Rgba8 text_colour, Rgba8 fill);
// `small_button` at the right end of the current row.
bool small_button_right(std::string_view text, float points);

// A line across the panel with `spacing` points above and below.
void separator_spaced(float spacing);

// Integers kept per widget id in the current window for the session.
std::optional<int> view_memory(std::string_view key);
void set_view_memory(std::string_view key, std::optional<int> value);

}  // namespace vumo::gui::ui
