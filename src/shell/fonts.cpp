/*
 * Looks for a CJK face among fixed system font paths and hands it to the frame's font set.
 * Candidates are tried in order: each file is read whole into memory, then checked and measured
 * with stb_truetype, and the first that passes is added. Failures travel as Results and only move
 * the search on to the next path.
 */
#include "shell/fonts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stb_truetype.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/unique_fd.hpp"
#include "screen/frame_context.hpp"

namespace velmarion {
namespace {

constexpr std::string_view SYSTEM_FONT_NAME = "system-cjk";

// Takes the buffer size from fstat but lets read decide where the file ends, so a file that
// changes length in between still yields just the bytes read.
Result<screen::FontBytes> read_whole_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(os_error(errno));
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return fail(os_error(errno));
  // With a reported size of 0 the buffer starts empty and the first read already goes into the
  // probe.
  screen::FontBytes bytes(status.st_size > 0 ? static_cast<std::size_t>(status.st_size)
                                                      : 0);
  std::size_t filled = 0;
  for (;;) {
    // Once the buffer is full, probe with a small read: growing it would copy the whole file.
    unsigned char probe[4096];
    const bool full = filled == bytes.size();
    unsigned char* into = full ? probe : bytes.data() + filled;
    const std::size_t room = full ? sizeof probe : bytes.size() - filled;
    ssize_t got = ::read(file.get(), into, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (got == 0) break;
    if (full) {
      bytes.insert(bytes.end(), probe, probe + got);  // the file has grown since fstat
    }
    filled += static_cast<std::size_t>(got);
  }
  // Cuts off the unfilled tail when the file ended before the size fstat gave.
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::span<const FontCandidate> system_font_candidates() {
#if defined(__APPLE__)
  static const FontCandidate candidates[] = {
      {"/System/Library/Fonts/PingFang.ttc", 0},
      {"/System/Library/Fonts/STHeiti Medium.ttc", 0},
  };
#else
  // Noto's collection starts with the Japanese face; face 2 is Simplified Chinese.
  static const FontCandidate candidates[] = {
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
  };
#endif
  return candidates;
}

Result<screen::FontFace> read_font_face(const FontCandidate& candidate) {
  screen::FontBytes bytes = TRY(read_whole_file(candidate.path));
  // The stb_truetype calls below take no buffer length, so the 12 bytes of a collection header
  // must be present before the face lookup.
  if (bytes.size() < 12) return fail("file too short for a font");
  // A file that is not a font would stop the atlas builder; it counts as unreadable.
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), candidate.face_index);
  stbtt_fontinfo info;
  if (offset < 0 || stbtt_InitFont(&info, bytes.data(), offset) == 0) {
    return fail("not a font collection with face " + std::to_string(candidate.face_index));
  }
  int ascent = 0;
  int descent = 0;
  int line_gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &line_gap);
  // The scale for one pixel per em is 1 / units per em, so its inverse gives the units back: 0.001
  // becomes 1000.
  const float units_per_em = 1.0f / stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
  if (ascent - descent <= 0 || !(units_per_em > 0)) {
    return fail("font has no usable vertical metrics");
  }
  screen::FontFace face;
  face.name = std::string(SYSTEM_FONT_NAME);
  face.data = std::make_shared<const screen::FontBytes>(std::move(bytes));
  face.face_index = candidate.face_index;
  // Descent is normally negative, so the difference is the full height: 880 and -120 at 1000 units
  // per em give 1.0. The line gap is left out.
  face.line_height_per_em = static_cast<float>(ascent - descent) / units_per_em;
  return face;
}

void load_interface_fonts(screen::FrameContext& context) {
  load_interface_fonts(context, system_font_candidates());
}

void load_interface_fonts(screen::FrameContext& context,
                          std::span<const FontCandidate> candidates) {
  for (const FontCandidate& candidate : candidates) {
    auto face = read_font_face(candidate);
    if (!face) continue;
    context.fonts().add_face_in_front(std::move(*face));
    return;
  }
}

}  // namespace velmarion
