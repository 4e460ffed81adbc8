// The application icon on macOS, from the decoded embedded image (compiled with ARC).
#include "shell/app_icon.hpp"

#import <AppKit/AppKit.h>

#include <cstring>

namespace velmarion {

void set_application_icon(const IconImage& image) {
  @autoreleasepool {
    const auto width = static_cast<NSInteger>(image.width);
    const auto height = static_cast<NSInteger>(image.height);
    NSBitmapImageRep* bitmap =
        [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                pixelsWide:width
                                                pixelsHigh:height
                                             bitsPerSample:8
                                           samplesPerPixel:4
                                                  hasAlpha:YES
                                                  isPlanar:NO
                                            colorSpaceName:NSDeviceRGBColorSpace
                                              bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                               bytesPerRow:width * 4
                                              bitsPerPixel:32];
    if (bitmap == nil || image.pixels.size() != static_cast<std::size_t>(width * height * 4)) {
      return;  // the Dock keeps the bundle's icon
    }
    std::memcpy([bitmap bitmapData], image.pixels.data(), image.pixels.size());
    NSImage* icon = [[NSImage alloc] initWithSize:NSMakeSize(width, height)];
    [icon addRepresentation:bitmap];
    [NSApp setApplicationIconImage:icon];
  }
}

}  // namespace velmarion
