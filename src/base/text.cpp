#include "base/text.hpp"

#include <cstddef>

namespace velmarion {
namespace {

inline constexpr char32_t INVALID = 0xFFFFFFFF;

struct Decoded {
  char32_t code_point;  // INVALID for a byte that does not begin a well-formed sequence
  std::size_t length;   // bytes consumed: the sequence, or the one offending byte
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `pos` under RFC 3629: the second byte's range also excludes overlong
// forms, surrogates and code points past U+10FFFF.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // past U+10FFFF
  } else {
    return {INVALID, 1};
  }
  if (text.size() - pos < length) return {INVALID, 1};
  if (byte(1) < second_low || byte(1) > second_high) return {INVALID, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return {INVALID, 1};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, length};
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded decoded = decode_at(text, pos);
    if (decoded.code_point == INVALID) return pos;
    pos += decoded.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view utf8) {
  // One forward pass: the start of the first non-space character and the end of the last one.
  std::size_t first = utf8.size();
  std::size_t last_end = utf8.size();
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Decoded decoded = decode_at(utf8, pos);
    if (decoded.code_point == INVALID || !is_unicode_whitespace(decoded.code_point)) {
      if (first == utf8.size()) first = pos;
      last_end = pos + decoded.length;
    }
    pos += decoded.length;
  }
  if (first == utf8.size()) return utf8.substr(utf8.size());
  return utf8.substr(first, last_end - first);
}

}  // namespace velmarion
