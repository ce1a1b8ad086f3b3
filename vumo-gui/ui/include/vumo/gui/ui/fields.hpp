#pragma once
// The one text field (one line or several, with a hint, a width, a password
// mode, read-only or switched off, taking the keyboard, reporting and
// placing its text cursor) and the whole-number drag field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

struct FieldOptions {
  float rows = 1;           // more than 1: a multi-line field this many lines high
  float height = 0;         // more than 0: a multi-line field this many points high
  std::string_view hint{};  // shown while the field is empty (a multi-line one: and not focused)
  float width = 0;          // 0: the rest of the row
  bool password = false;
  bool read_only = false;  // can be selected and copied, never changed
  bool enabled = true;     // false: drawn dim, never edited or focused
  // Moves the keyboard into the field. A multi-line field lets go for a
  // frame first, so that it takes the caller's new text rather than writing
  // its own copy back over it.
  bool focus = false;
  // None: the style's white, which a hint (the disabled-text grey) stays
  // well below; a value in a dimmer colour would read like a hint.
  std::optional<Rgba8> text_colour{};
  // A multi-line field: puts the text cursor at this character index and
  // gives the field the keyboard (it takes effect once the field is active).
  std::optional<size_t> place_caret{};
  bool clear = false;        // empty the field, also while it is being edited
  bool enter_sends = false;  // a multi-line field: Enter reports, Shift+Enter breaks the line
  // A one-line field: applied to the text after every keystroke while it is
  // being edited.
  std::string (*normalise)(std::string_view) = nullptr;
};

struct FieldReport {
  bool changed = false;
  bool focused = false;  // owns the keyboard in this frame
  bool gained = false, lost = false;
  // Enter pressed: a one-line field's, or a multi-line one's with
  // enter_sends (the line feed was not inserted).
  bool enter = false;
  std::optional<size_t> caret{};  // the cursor as a character index, while focused
};
FieldReport text_field(std::string_view id, std::string& value, const FieldOptions& options = {});

// A whole-number drag field (a click without moving, or Ctrl+click, types) over `value`, showing it held
// within [min, max]; true when the operator changed it this frame.
bool drag_u64(std::string_view id, uint64_t& value, uint64_t min, uint64_t max, float speed, float width = 0);

}  // namespace vumo::gui::ui
