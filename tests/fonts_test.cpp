// The system font the loader takes, as the window will draw with it: the Linux stand-in's face
// here, the Mac's candidates on a Mac.
#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <iostream>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "screen/texts.hpp"
#include "shell/fonts.hpp"
#include "support/headless_shell.hpp"

namespace velmarion {
namespace {

// The name NAME_ID (1: family, 4: full name) of the face from its name table, in English: the
// Windows record in UTF-16 (Basic Multilingual Plane) or else the Macintosh record in Roman
// (ASCII names); empty when the face has neither.
std::string face_name(const stbtt_fontinfo& info, int name_id) {
  int length = 0;
  if (const char* utf16 = stbtt_GetFontNameString(&info, &length, STBTT_PLATFORM_ID_MICROSOFT,
                                                  STBTT_MS_EID_UNICODE_BMP, STBTT_MS_LANG_ENGLISH,
                                                  name_id)) {
    std::string name;
    for (int at = 0; at + 1 < length; at += 2) {
      const auto unit = static_cast<char32_t>((static_cast<unsigned char>(utf16[at]) << 8) |
                                              static_cast<unsigned char>(utf16[at + 1]));
      if (unit < 0x80) {
        name += static_cast<char>(unit);
      } else if (unit < 0x800) {
        name += static_cast<char>(0xC0 | (unit >> 6));
        name += static_cast<char>(0x80 | (unit & 0x3F));
      } else {
        name += static_cast<char>(0xE0 | (unit >> 12));
        name += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        name += static_cast<char>(0x80 | (unit & 0x3F));
      }
    }
    return name;
  }
  if (const char* roman = stbtt_GetFontNameString(&info, &length, STBTT_PLATFORM_ID_MAC,
                                                  STBTT_MAC_EID_ROMAN, STBTT_MAC_LANG_ENGLISH,
                                                  name_id)) {
    return std::string(roman, static_cast<std::size_t>(length));
  }
  return {};
}

// Every character of the screen's fixed texts and of printable ASCII (versions, failures) has a
// glyph in the loaded face: a missing one would show as an empty box.
TEST(SystemFont, TheLoadedFaceHasAGlyphForEveryFixedTextAndPrintableAscii) {
  testing::HeadlessShell shell;
  load_interface_fonts(shell.context());
  const auto& faces = shell.context().fonts().faces();
  ASSERT_EQ(faces.size(), 2u) << "no candidate of system_font_candidates() could be read";
  const screen::FontFace& face = faces.front();
  const unsigned char* data = face.data->data();
  stbtt_fontinfo info;
  ASSERT_NE(stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, face.face_index)), 0);
  // which face of its collection the window draws with (on a Mac: Simplified or Traditional?)
  std::cout << "system font: face " << face.face_index << ", family \"" << face_name(info, 1)
            << "\", full name \"" << face_name(info, 4) << "\"\n";

  std::string characters;
  for (char c = ' '; c <= '~'; ++c) characters += c;
  for (std::string_view text : screen::fixed_screen_texts()) characters += text;
  std::string missing;
  for (std::size_t at = 0; at < characters.size();) {
    const Utf8Step step = decode_utf8(characters, at);
    ASSERT_TRUE(step.valid) << "at byte " << at;
    if (stbtt_FindGlyphIndex(&info, static_cast<int>(step.code_point)) == 0) {
      missing += characters.substr(at, step.length);
    }
    at += step.length;
  }
  EXPECT_EQ(missing, "") << "characters without a glyph in face " << face.face_index;
}

}  // namespace
}  // namespace velmarion
