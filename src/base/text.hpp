// Text helpers for UTF-8 input from outside: validity and Unicode White_Space trimming.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmarion {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The offset of the first byte that does not begin a well-formed sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// `utf8` without the Unicode White_Space characters at either end. A byte that does not begin a
// well-formed sequence counts as a non-space character, so arbitrary bytes are safe to pass.
std::string_view trim_unicode_whitespace(std::string_view utf8);

}  // namespace velmarion
