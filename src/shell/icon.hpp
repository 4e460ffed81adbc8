// The embedded Velmarion image and its decoder: the window icon and the screen's logo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmarion {

// The PNG built into the program (512 × 512 RGBA), generated from assets/velmarion-icon.png.
extern const std::string_view ICON_PNG;

// A decoded image: unmultiplied RGBA, rows top to bottom, no gaps between rows.
struct IconImage {
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes PNG bytes to 8-bit RGBA, or returns the decoder's description of what is wrong.
Result<IconImage> decode_png_rgba(std::string_view png);

// Decodes ICON_PNG anew on every call. The image is part of the build, so a failure here is a
// broken build: it stops the program with "embedded Velmarion icon must be valid".
IconImage load_embedded_icon();

}  // namespace velmarion
