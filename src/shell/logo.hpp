// The screen's logo: the embedded Velmarion image as a texture with premultiplied colours.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "screen/texture.hpp"

namespace velmarion {

namespace screen {
class FrameContext;
}  // namespace screen

inline constexpr std::string_view LOGO_TEXTURE_NAME = "velmarion-logo";

// Unmultiplied RGBA to premultiplied: alpha 0 becomes transparent black, alpha 255 keeps its
// colour, anything between is scaled by its alpha.
std::vector<std::uint8_t> premultiply_rgba(const std::vector<std::uint8_t>& rgba);

// The embedded image, decoded anew, as the texture "velmarion-logo".
screen::TextureHandle load_logo_texture(screen::FrameContext& context);

}  // namespace velmarion
