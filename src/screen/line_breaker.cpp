#include "screen/line_breaker.hpp"

#include <cstdint>

#include "base/text.hpp"

namespace velmarion::screen {
namespace {

struct Character {
  char32_t code;
  std::size_t begin;  // byte offsets into the text
  std::size_t end;
};

// The text's characters; a malformed sequence stands for itself as one character, so that
// nothing is lost or merged.
std::vector<Character> decode(std::string_view text) {
  std::vector<Character> characters;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    characters.push_back({step.valid ? step.code_point : U'\uFFFD', i, i + step.length});
    i += step.length;
  }
  return characters;
}

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

// Scripts written without spaces, where a line may break between any two characters.
bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) ||    // radicals, punctuation, kana, ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||    // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||    // compatibility forms
         (c >= 0xFF00 && c <= 0xFFEF) ||    // full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);    // supplementary ideographs
}

// Marks that belong to the text before them and may not begin a line.
bool is_closing(char32_t c) {
  constexpr std::u32string_view closing =
      U"。，、．：；！？）］｝〕〉》」』】〗〙〛”’…‥〃々ー～％"
      U".,:;!?)]}%";
  return closing.find(c) != std::u32string_view::npos;
}

// Marks that belong to the text after them and may not end a line.
bool is_opening(char32_t c) {
  constexpr std::u32string_view opening = U"（［｛〔〈《「『【〖〘〚“‘([{";
  return opening.find(c) != std::u32string_view::npos;
}

// May the line break between `before` and `after`?
bool may_break_between(char32_t before, char32_t after) {
  if (is_space(after)) return false;  // spaces stay with the text before them
  if (is_closing(after) || is_opening(before)) return false;
  if (is_space(before)) return true;
  return is_cjk(before) || is_cjk(after);
}

std::string_view trim_trailing_spaces(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (line.size() >= 3 && line.substr(line.size() - 3) == "\u3000") line.remove_suffix(3);
  return line;
}

}  // namespace

std::vector<std::string_view> break_lines(std::string_view text, float width,
                                          const MeasureText& measure) {
  const std::vector<Character> characters = decode(text);
  std::vector<std::string_view> lines;
  std::size_t line_start = 0;  // index into characters
  const std::size_t count = characters.size();
  auto slice = [&](std::size_t from, std::size_t to) {  // characters [from, to)
    if (from >= to) return std::string_view();
    return text.substr(characters[from].begin, characters[to - 1].end - characters[from].begin);
  };

  while (line_start < count) {
    // The furthest break that keeps the line within `width`, and a forced line feed.
    std::size_t last_fit = line_start;  // break position (exclusive end) that fits
    std::size_t position = line_start;
    bool line_feed = false;
    while (position < count) {
      if (characters[position].code == U'\n') {
        line_feed = true;
        break;
      }
      const std::size_t next = position + 1;
      const bool at_break = next == count || characters[next].code == U'\n' ||
                            may_break_between(characters[position].code, characters[next].code);
      if (at_break) {
        if (measure(trim_trailing_spaces(slice(line_start, next))) > width) break;
        last_fit = next;
      }
      position = next;
    }

    std::size_t line_end;
    if (line_feed && last_fit == position) {
      line_end = position;
    } else if (last_fit > line_start) {
      line_end = last_fit;
      line_feed = false;
    } else {
      // Not even the first piece fits: break it between characters, at least one per line.
      line_end = line_start + 1;
      while (line_end < count && characters[line_end].code != U'\n' &&
             measure(slice(line_start, line_end + 1)) <= width) {
        ++line_end;
      }
      line_feed = false;
    }
    lines.push_back(trim_trailing_spaces(slice(line_start, line_end)));
    line_start = line_end;
    if (line_feed) {
      ++line_start;  // the line feed itself
      if (line_start == count) lines.emplace_back();
    }
    // Spaces at a break belong to neither line.
    while (!line_feed && line_start < count && is_space(characters[line_start].code)) {
      ++line_start;
    }
  }
  return lines;
}

}  // namespace velmarion::screen
