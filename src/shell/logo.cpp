/*
 * Decodes the embedded icon, multiplies its colours by alpha and registers the result as a texture
 * through the frame context.
 */
#include "shell/logo.hpp"

#include <string>

#include "shell/icon.hpp"
#include "shell/window.hpp"

namespace velmarion {

std::vector<std::uint8_t> premultiply_rgba(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100, and alpha 255
      // returns the colour unchanged.
      out[i + c] = static_cast<std::uint8_t>((rgba[i + c] * alpha + 127) / 255);
    }
    out[i + 3] = static_cast<std::uint8_t>(alpha);
  }
  return out;
}

screen::TextureHandle load_logo_texture(screen::FrameContext& context) {
  IconImage icon = load_embedded_icon();
  screen::ColorImage image;
  image.width = icon.width;
  image.height = icon.height;
  image.premultiplied_rgba = premultiply_rgba(icon.pixels);
  return context.load_texture(std::string(LOGO_TEXTURE_NAME), image);
}

}  // namespace velmarion
