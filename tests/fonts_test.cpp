// The system font the loader takes, as the window will draw with it: the Linux stand-in's face
// here, the Mac's candidates on a Mac.
#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "screen/texts.hpp"
#include "shell/fonts.hpp"
#include "support/headless_shell.hpp"

namespace velmarion {
namespace {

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
