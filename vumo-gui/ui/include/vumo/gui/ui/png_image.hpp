#pragma once
// PNG decoding (libpng) into 8-bit RGBA, rows top to bottom.

#include <cstdint>
#include <span>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::ui {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
};

// Any PNG colour type, converted to RGBA; refuses images over 8192 pixels a side.
base::Result<RgbaImage> decode_png_rgba(std::span<const uint8_t> bytes);

}  // namespace vumo::gui::ui
