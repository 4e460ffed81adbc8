// How the screen's layout measures text: in the window the atlas's fonts answer (InterfaceFonts),
// in tests a fixed width per character does, so that layout needs no toolkit.
#pragma once

#include <string_view>

namespace velmarion::screen {

class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // The height of one line at an em size of TEXT_SIZES, in points.
  virtual float line_height(float em_size) const = 0;
  // The width of `text` on one line at `em_size`, in points.
  virtual float width(float em_size, std::string_view text) const = 0;
};

}  // namespace velmarion::screen
