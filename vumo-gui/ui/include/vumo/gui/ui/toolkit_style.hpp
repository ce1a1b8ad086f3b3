#pragma once
// The widget toolkit's colours taken from the theme, so that fields, buttons,
// lists and scroll bars are drawn in the theme's roles.

struct ImGuiStyle;

namespace vumo::gui::ui {

// Sets every colour of `style` from the theme's toolkit roles.
void use_theme_colours(ImGuiStyle& style);

}  // namespace vumo::gui::ui
