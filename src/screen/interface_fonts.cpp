#include "screen/interface_fonts.hpp"

#include <sys/mman.h>

#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/error.hpp"

namespace velmarion::screen {

void* allocate_font_memory(std::size_t bytes) {
  constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
  void* memory = nullptr;
  if (bytes >= HUGE_PAGE) {
    std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (::posix_memalign(&memory, HUGE_PAGE, rounded) != 0) throw std::bad_alloc();
#if defined(__linux__)
    // a hint only: without huge pages the buffer is simply made of ordinary ones
    ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return memory;
  }
  memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void free_font_memory(void* memory) noexcept { std::free(memory); }

namespace {

void append_ascii(std::bitset<0x10000>& glyphs) {
  for (char32_t c = 0x20; c < 0x7F; ++c) glyphs.set(c);
}

// Where `em_size` stands in TEXT_SIZES. The atlas has a font for those sizes only: a text asked
// for at another size is a fault of the screen's code, never something a run brings.
Result<std::size_t> text_size_index(float em_size) {
  for (std::size_t i = 0; i < TEXT_SIZES.size(); ++i) {
    if (TEXT_SIZES[i] == em_size) return i;
  }
  char size[32];
  std::snprintf(size, sizeof size, "%g", static_cast<double>(em_size));
  return fail(std::string("text size ") + size + " is not one of the screen's text sizes");
}

}  // namespace

InterfaceFonts::InterfaceFonts() {
  faces_.push_back(FontFace{"toolkit-default", nullptr, 0, 1.0f});
  append_ascii(glyphs_);
}

void InterfaceFonts::add_face_in_front(FontFace face) {
  faces_.insert(faces_.begin(), std::move(face));
  dirty_ = true;
}

bool InterfaceFonts::note_text(std::string_view text) {
  bool added = false;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    unsigned int code = 0;
    int length = ImTextCharFromUtf8(&code, at, end);
    if (length <= 0) break;
    at += length;
    if (code < glyphs_.size() && !glyphs_.test(code)) {
      glyphs_.set(code);
      added = true;
    }
  }
  if (added) dirty_ = true;
  return added;
}

void InterfaceFonts::set_pixel_scale(float scale) {
  if (scale <= 0 || scale == pixel_scale_) return;
  pixel_scale_ = scale;
  dirty_ = true;
}

void InterfaceFonts::rebuild(ImGuiIO& io) {
  ImFontAtlas& atlas = *io.Fonts;
  atlas.Clear();

  ranges_.clear();
  for (std::size_t code = 1; code < glyphs_.size(); ++code) {
    if (!glyphs_.test(code)) continue;
    std::size_t last = code;
    while (last + 1 < glyphs_.size() && glyphs_.test(last + 1)) ++last;
    ranges_.push_back(static_cast<ImWchar>(code));
    ranges_.push_back(static_cast<ImWchar>(last));
    code = last;
  }
  ranges_.push_back(0);

  for (std::size_t size_index = 0; size_index < TEXT_SIZES.size(); ++size_index) {
    ImFont* font = nullptr;
    for (std::size_t face_index = 0; face_index < faces_.size(); ++face_index) {
      const FontFace& face = faces_[face_index];
      ImFontConfig config;
      config.MergeMode = face_index > 0;
      config.SizePixels = TEXT_SIZES[size_index] * face.line_height_per_em * pixel_scale_;
      config.GlyphRanges = ranges_.Data;
      std::snprintf(config.Name, sizeof config.Name, "%s %.1f", face.name.c_str(),
                    TEXT_SIZES[size_index]);
      ImFont* added;
      if (face.data) {
        // Every size shares the one copy of the file that the face owns. The atlas copies
        // data it does not own (19 MB for each size), so it is handed over and at once taken
        // back: the atlas then neither copies nor frees it, and a rebuild finds it intact.
        config.FontData = const_cast<unsigned char*>(face.data->data());
        config.FontDataSize = static_cast<int>(face.data->size());
        config.FontDataOwnedByAtlas = true;
        config.FontNo = face.face_index;
        // Glyphs snapped to whole pixels need no horizontal oversampling: the atlas is a third
        // of the size, and so are its rasterising, its RGBA copy and its upload before the first
        // frame, while the strokes of CJK characters stay as crisp.
        config.OversampleH = 1;
        config.OversampleV = 1;
        config.PixelSnapH = true;
        added = atlas.AddFont(&config);
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
      } else {
        added = atlas.AddFontDefault(&config);
      }
      if (face_index == 0) font = added;
    }
    fonts_[size_index] = font;
  }
  atlas.Build();
  io.FontGlobalScale = 1.0f / pixel_scale_;
  io.FontDefault = at(DEFAULT_TEXT_SIZE).font;
  dirty_ = false;
}

InterfaceFonts::Sized InterfaceFonts::at(float em_size) const {
  const std::size_t index = MUST(text_size_index(em_size));
  Sized sized;
  sized.font = fonts_[index];
  sized.em_size = em_size;
  sized.line_height = sized.font != nullptr ? sized.font->FontSize / pixel_scale_
                                            : em_size * faces_.front().line_height_per_em;
  return sized;
}

float InterfaceFonts::width(float em_size, std::string_view text) const {
  const Sized font = at(em_size);
  if (font.font == nullptr || text.empty()) return 0.0f;
  return font.font->CalcTextSizeA(font.line_height, FLT_MAX, 0.0f, text.data(),
                                  text.data() + text.size())
      .x;
}

}  // namespace velmarion::screen
