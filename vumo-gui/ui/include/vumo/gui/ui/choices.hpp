#pragma once
// Choices: the one drop-down list, check boxes and chips.

#include <cstddef>
#include <span>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

// The one drop-down list: `width` wide (0: the rest of the row) over `labels`,
// showing `labels[index]` closed (`preview` when the index is past them);
// true when another was picked, and `index` is then its place.
bool drop_down(std::string_view id, std::span<const std::string_view> labels, size_t& index, float width = 0,
               std::string_view preview = {});

bool checkbox(std::string_view label, bool& value);

// A chip: its text takes `colour` while selected; true when clicked.
bool chip(std::string_view text, bool selected, Rgba8 colour, float points);
// The width of a chip showing `text` at `points`.
float chip_width(std::string_view text, float points);

}  // namespace vumo::gui::ui
