// UTF-8 text from outside: the one decoder, validity, lossy decoding and Unicode White_Space
// trimming; and the one comparison that ignores ASCII case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarion {

// One step of decoding: a character, or a malformed sequence to be passed over.
struct Utf8Step {
  bool valid = false;
  char32_t code_point = 0;  // the character when valid
  // Bytes consumed: the character's sequence; for a malformed one, its longest start that a
  // well-formed sequence could have had (at least one byte), which counts as one U+FFFD.
  std::size_t length = 1;
};

// Decodes the sequence at `text[pos]` (pos < text.size()) under RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF.
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The offset of the first byte that does not begin a well-formed sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// `text` with each malformed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

// Where each character of `text` begins; a malformed sequence counts as one character.
std::vector<std::size_t> utf8_character_starts(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// `utf8` without the Unicode White_Space characters at either end. A byte that does not begin a
// well-formed sequence counts as a non-space character, so arbitrary bytes are safe to pass.
std::string_view trim_unicode_whitespace(std::string_view utf8);

// True when `a` and `b` are equal once A to Z are taken as a to z; every other byte, UTF-8 included,
// must match exactly (header names, hexadecimal digests).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace velmarion
