// The system's fonts for the interface: the CJK face read from the system's font files and put
// in front of the toolkit's own font (screen/interface_fonts).
#pragma once

#include <filesystem>
#include <span>

#include "base/error.hpp"
#include "screen/interface_fonts.hpp"

namespace velmarion {

namespace screen {
class FrameContext;
}  // namespace screen

// The system fonts tried in order, and the face used in each collection.
struct FontCandidate {
  std::filesystem::path path;
  int face_index = 0;
};
std::span<const FontCandidate> system_font_candidates();

// The first candidate that can be read completely becomes the face "system-cjk" in front of
// the toolkit's font. When none can be read the toolkit's font stays alone; nothing is shown.
void load_interface_fonts(screen::FrameContext& context);
void load_interface_fonts(screen::FrameContext& context, std::span<const FontCandidate> candidates);

// The whole file, read once; an error for a file that cannot be read completely or is not a
// font collection with the face asked for.
Result<screen::FontFace> read_font_face(const FontCandidate& candidate);

}  // namespace velmarion
