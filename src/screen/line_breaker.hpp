// Line breaking for mixed Chinese and Latin text: the toolkit wraps only at spaces, which
// would leave a Chinese sentence on one overlong line.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace velmarion::screen {

// Width of a piece of text in points.
using MeasureText = std::function<float(std::string_view)>;

// Splits UTF-8 `text` into lines no wider than `width`. Lines may break at spaces (which are
// dropped at the break), between Chinese or Japanese characters, and at a line feed; a closing
// mark such as "。", "，" or "）" never starts a line and an opening mark such as "（" never ends
// one. A word wider than the whole line is broken between characters. The views point into
// `text`.
std::vector<std::string_view> break_lines(std::string_view text, float width,
                                          const MeasureText& measure);

}  // namespace velmarion::screen
