#include "vumo/gui/app/app_icon.hpp"

extern "C" {
extern const uint8_t vumo_gui_logo_png[];
extern const size_t vumo_gui_logo_png_size;
}

namespace vumo::gui::app {

std::span<const uint8_t> logo_png() { return {vumo_gui_logo_png, vumo_gui_logo_png_size}; }

std::optional<ui::RgbaImage> load_window_icon() {
  auto image = ui::decode_png_rgba(logo_png());
  if (!image || image->width != kIconSide || image->height != kIconSide) return std::nullopt;
  return std::move(*image);
}

bool set_app_icon() { return false; }

}  // namespace vumo::gui::app
