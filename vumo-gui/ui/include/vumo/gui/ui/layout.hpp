#pragma once
// Where items go in the current window: rows, spacing, rules, indents, a
// fixed width, the room left; scopes that tell widgets apart or switch them
// off; and what a window keeps per widget for the session (placement.hpp has
// the cursor itself).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

// Whether an ImGui frame is open on this thread (false in headless runs).
bool frame_in_progress();
// The set of the systems that only lay out the interface: the windowed client
// runs them only in a frame that has an ImGui frame open.
inline constexpr std::string_view kInterfaceSystems = "interface";

// The size of the display the frame draws on.
Vec2 display_size();

struct ScreenRect {
  Vec2 min, max;
  bool contains(Vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  ScreenRect grown(float by) const { return {{min.x - by, min.y - by}, {max.x + by, max.y + by}}; }
};
// The current window's rectangle on screen.
ScreenRect window_rect();

// The room left in the current window from the cursor, both ways.
Vec2 room_left();
float available_height();

void same_line();
// Continues the row so that `width` points end at the window's right edge.
void same_line_right(float width);
// Keeps the next item of `width` on this row when it still fits.
void same_line_if_fits(float width);
void separator();
// A line across the window with `spacing` points above and below.
void separator_spaced(float spacing);
void spacing(float height);

// A block shown only at times (a note, a warning) that keeps the room it
// last took while a text field of the window is being typed into, so that
// the fields below it do not move under the pointer: with `shown` false the
// body is not drawn, and once no field is being typed into the room goes.
void passing_block(std::string_view id, bool shown, const std::function<void()>& body);

// Items side by side from the cursor: place() gives each its position; the
// row's end leaves the cursor below its tallest item.
class Row {
 public:
  Row();
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  Vec2 place(Vec2 size, float gap_before = 4);
  float x() const { return x_; }
  Vec2 start() const { return start_; }

 private:
  Vec2 start_;
  float x_ = 0, height_ = 0, last_height_ = 0;
  bool any_ = false;
};

// A 1-point vertical rule `height` high, in the current row.
void vertical_rule(float height, Painter* paint);
// A horizontal rule across the window with 6 points of space round it.
void rule(Painter* paint);

// The items begun inside are moved right by `by` points.
class Indent {
 public:
  explicit Indent(float by);
  ~Indent();
  Indent(const Indent&) = delete;
  Indent& operator=(const Indent&) = delete;

 private:
  float by_;
};

// The window grows to at least `width` and the texts inside wrap at it.
class FixedWidth {
 public:
  explicit FixedWidth(float width);
  ~FixedWidth();
  FixedWidth(const FixedWidth&) = delete;
  FixedWidth& operator=(const FixedWidth&) = delete;
};

// Widgets with the same text are told apart inside this scope by `id`.
class IdScope {
 public:
  explicit IdScope(std::string_view id);
  ~IdScope();
  IdScope(const IdScope&) = delete;
  IdScope& operator=(const IdScope&) = delete;
};

// Switching off every widget drawn inside a scope: they show dim and report
// no click, no edit and no pick while it lasts.
class Disabled {
 public:
  // `off` false: the scope changes nothing.
  explicit Disabled(bool off);
  ~Disabled();
  Disabled(const Disabled&) = delete;
  Disabled& operator=(const Disabled&) = delete;

 private:
  bool off_;
};

// Integers kept per widget id in the current window for the session (kept
// by ImGui, never saved): flags that only change how a view looks.
std::optional<int> view_memory(std::string_view key);
void set_view_memory(std::string_view key, std::optional<int> value);

// A text kept per key in the current window for the session (gone with the
// GUI context, never saved); empty until set.
std::string text_memory(std::string_view key);
void set_text_memory(std::string_view key, std::string text);

}  // namespace vumo::gui::ui
