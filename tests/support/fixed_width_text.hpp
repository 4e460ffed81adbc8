// Text measured without fonts, so that the screen's layout can be tested without a toolkit: a
// character of three or more UTF-8 bytes (Chinese) is one em wide, any other half an em; a line
// is 1.5 em high. Every size asked for is kept.
#pragma once

#include <set>
#include <string_view>

#include "screen/text_measure.hpp"

namespace velmarion::testing {

class FixedWidthText final : public screen::TextMeasure {
 public:
  float line_height(float em_size) const override {
    asked_.insert(em_size);
    return em_size * 1.5f;
  }
  float width(float em_size, std::string_view text) const override {
    asked_.insert(em_size);
    float width = 0;
    for (std::size_t at = 0; at < text.size();) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      width += length >= 3 ? em_size : em_size * 0.5f;
      at += length;
    }
    return width;
  }
  // The em sizes asked for so far.
  const std::set<float>& sizes_asked() const { return asked_; }

 private:
  mutable std::set<float> asked_;
};

}  // namespace velmarion::testing
