#include "shell/icon.hpp"

#include <stb_image.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velmarion {
namespace {

struct StbiFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

tl::expected<IconImage, std::string> decode_png_rgba(std::string_view png) {
  if (png.size() > static_cast<std::size_t>(INT_MAX)) {
    return tl::unexpected<std::string>("image too large");
  }
  int width = 0;
  int height = 0;
  int channels_in_file = 0;
  std::unique_ptr<stbi_uc, StbiFree> decoded(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                            static_cast<int>(png.size()), &width, &height, &channels_in_file,
                            STBI_rgb_alpha));
  if (!decoded) {
    // The decoder leaves some failures, such as data that ends early, without a description.
    const char* reason = stbi_failure_reason();
    return tl::unexpected<std::string>(reason != nullptr && *reason != '\0'
                                           ? reason
                                           : "image data is corrupt or incomplete");
  }
  IconImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const std::size_t length = std::size_t{image.width} * image.height * 4;
  image.pixels.assign(decoded.get(), decoded.get() + length);
  return image;
}

IconImage load_embedded_icon() {
  auto image = decode_png_rgba(ICON_PNG);
  if (!image) {
    std::fprintf(stderr, "embedded Velmarion icon must be valid: %s\n", image.error().c_str());
    std::abort();
  }
  return std::move(*image);
}

}  // namespace velmarion
