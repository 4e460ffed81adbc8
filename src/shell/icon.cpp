#include "shell/icon.hpp"

#include <png.h>

namespace velmarion {
namespace {

// The image is part of the build: a failure to decode it is a broken build, not a user's problem.
constexpr std::string_view ICON_INVALID_TEXT = "embedded Velmarion icon must be valid";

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
  return MUST(decode_png_rgba(ICON_PNG).map_error(in_context(ICON_INVALID_TEXT)));
}

}  // namespace velmarion
