#include "vumo/gui/ui/png_image.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace vumo::gui::ui {

base::Result<RgbaImage> decode_png_rgba(std::span<const uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return base::Err("not a PNG image: {}", image.message);
  }
  if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
    png_image_free(&image);
    return base::Err("PNG image of {}x{} refused", image.width, image.height);
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return base::Err("PNG image does not decode: {}", why);
  }
  return out;
}

}  // namespace vumo::gui::ui
