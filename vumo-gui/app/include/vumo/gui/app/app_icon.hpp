#pragma once
// The client's logo: a 256x256 RGBA PNG carried inside the program, decoded
// once a window exists and used as it is for the window icon and the top bar
// (no resizing at run time).

#include <cstdint>
#include <optional>
#include <span>

#include "vumo/gui/ui/png_image.hpp"

namespace vumo::gui::app {

inline constexpr int kIconSide = 256;

// The PNG bytes built into the program.
std::span<const uint8_t> logo_png();

// The logo as 256x256 RGBA pixels; none when it does not decode or is not
// that size.
std::optional<ui::RgbaImage> load_window_icon();

// The application (dock) icon: Linux desktops take the window's icon, so
// there is nothing to set: false.
bool set_app_icon();

}  // namespace vumo::gui::app
