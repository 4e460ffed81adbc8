#include "shell/icon.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace velmarion {
namespace {

// The decoder's description of what went wrong; the image's resources are released.
tl::unexpected<InstallerError> decoding_failure(png_image& image) {
  std::string reason = image.message;
  png_image_free(&image);
  return fail(reason.empty() ? std::string("image data is corrupt or incomplete") : reason);
}

}  // namespace

Result<IconImage> decode_png_rgba(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return decoding_failure(image);
  }
  image.format = PNG_FORMAT_RGBA;
  IconImage icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, icon.pixels.data(), 0, nullptr) == 0) {
    return decoding_failure(image);
  }
  return icon;
}

IconImage load_embedded_icon() {
  auto image = decode_png_rgba(ICON_PNG);
  if (!image) {
    std::fprintf(stderr, "embedded Velmarion icon must be valid: %s\n", image.error().one_line().c_str());
    std::abort();
  }
  return std::move(*image);
}

}  // namespace velmarion
