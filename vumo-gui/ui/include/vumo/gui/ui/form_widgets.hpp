#pragma once
// Form pieces of the inspectors beyond the panel's own: fields with a hint,
// a width, a mask or several rows that can be switched off, buttons with
// their own colours that can be switched off, and the rectangle of the
// current window (where a drop on the window lands in it).

#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/panel_widgets.hpp"

namespace vumo::gui::ui {

struct FieldLook {
  std::string_view hint;             // shown while the field is empty
  float width = 0;                   // 0: the rest of the row
  int rows = 1;                      // more than 1: a multi-line field
  bool masked = false;               // a password field
  bool enabled = true;               // false: drawn dim, never edited or focused
  std::optional<Rgba8> text_colour;  // none: the style's
  // Applied to the text after every keystroke, while the field is being
  // edited (a one-line field only).
  std::string (*normalise)(std::string_view) = nullptr;
  bool focus = false;  // moves the keyboard into the field
};
FieldReport form_field(std::string_view id, std::string& value, const FieldLook& look);

// A button that may be switched off (then never clicked), with optional
// colours of its text and fill.
bool form_button(std::string_view text, bool enabled, std::optional<Rgba8> text_colour = std::nullopt,
                 std::optional<Rgba8> fill = std::nullopt);

struct ScreenRect {
  Vec2 min, max;
  bool contains(Vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  ScreenRect grown(float by) const { return {{min.x - by, min.y - by}, {max.x + by, max.y + by}}; }
};
// The current window's rectangle on screen.
ScreenRect window_rect();

// A text kept per key in the current window for the session (gone with the
// GUI context, never saved); empty until set.
std::string text_memory(std::string_view key);
void set_text_memory(std::string_view key, std::string text);

}  // namespace vumo::gui::ui
