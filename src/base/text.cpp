/*
 * Walks UTF-8 text one step at a time, with decode_utf8 as the base of validation, lossy decoding,
 * character starts and trimming. Each step consumes at least one byte, even on malformed input, so
 * the loops that advance by its length always end. The ASCII comparison at the end works on plain
 * bytes and needs no decoding.
 */
#include "base/text.hpp"

namespace velmarion {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {true, lead, 1};

  std::size_t length = 0;
  // The second byte's range also excludes overlong forms, surrogates and code points past
  // U+10FFFF; every later byte is a plain continuation byte.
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
    // A stray continuation byte, C0, C1 or F5 to FF cannot lead a sequence: the default step is
    // invalid and one byte long.
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const bool in_range = pos + i < text.size() &&
                          byte(i) >= (i == 1 ? second_low : 0x80) &&
                          byte(i) <= (i == 1 ? second_high : 0xBF);
    // The i bytes before the bad one are consumed, but not the bad one itself: E2 82 41 gives
    // length 2, and 41 is then decoded as a character of its own.
    if (!in_range) return {false, 0, i};
    // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {true, value, length};
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    if (!step.valid) return pos;
    pos += step.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::string decode_utf8_lossy(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    decoded.append(step.valid ? text.substr(pos, step.length) : REPLACEMENT_CHARACTER);
    pos += step.length;
  }
  return decoded;
}

std::vector<std::size_t> utf8_character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8(text, pos).length) {
    starts.push_back(pos);
  }
  return starts;
}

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
    const Utf8Step step = decode_utf8(utf8, pos);
    if (!step.valid || !is_unicode_whitespace(step.code_point)) {
      if (first == utf8.size()) first = pos;
      // Moves on at every non-space character, so inner spaces stay: " a b " ends with first 1 and
      // last_end 4, which gives "a b".
      last_end = pos + step.length;
    }
    pos += step.length;
  }
  // Since pos stays below the size, first still equal to it means that the text was empty or all
  // white space.
  if (first == utf8.size()) return utf8.substr(utf8.size());
  return utf8.substr(first, last_end - first);
}

namespace {
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

}  // namespace velmarion
