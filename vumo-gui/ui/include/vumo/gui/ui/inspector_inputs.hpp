#pragma once
// Input widgets of the node inspectors beyond the plain panel widgets: fields with
// a hint, a width and a password mode, a multi-line field that reports and
// places its text cursor as a character index, a whole-number drag field,
// drop-down lists, check boxes, chips and
// rows that wrap (the clipboard is region.hpp's, the row's width placement.hpp's).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/panel_widgets.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::ui {

struct LineOptions {
  std::string_view hint;
  float width = 0;  // 0: the rest of the row
  bool password = false;
  bool read_only = false;
};
FieldReport edit_line_with(std::string_view id, std::string& value, const LineOptions& options);

struct TextBoxOptions {
  float rows = 4;
  std::string_view hint;             // drawn over the box while it is empty and idle
  std::optional<Rgba8> text_colour;  // none: the style's
  // Puts the text cursor at this character index and gives the box the
  // keyboard (it takes effect in the frame the box becomes active).
  std::optional<size_t> place_caret;
};
struct TextBoxReport {
  bool changed = false, focused = false;
  std::optional<size_t> caret;  // character index, while the box is active
};
TextBoxReport edit_text_box(std::string_view id, std::string& value, const TextBoxOptions& options);

// A whole-number drag field (Ctrl+click types) over `value`, showing it held
// within [min, max]; true when the operator changed it this frame.
bool drag_u64(std::string_view id, uint64_t& value, uint64_t min, uint64_t max, float speed, float width = 0);

// The one drop-down list: `width` wide (0: the rest of the row) over `labels`,
// showing `labels[index]` closed (`preview` when the index is past them);
// true when another was picked, and `index` is then its place.
bool drop_down(std::string_view id, std::span<const std::string_view> labels, size_t& index, float width = 0,
               std::string_view preview = {});

bool checkbox(std::string_view label, bool& value);

// A chip: its text takes `colour` while selected; true when clicked.
bool chip(std::string_view text, bool selected, Rgba8 colour, float points);

// Keeps the next item of `width` on this row when it still fits.
void same_line_if_fits(float width);
// The width of a chip or small button showing `text` at `points`.
float chip_width(std::string_view text, float points);
float available_height();


}  // namespace vumo::gui::ui
