// The installer screen's fonts: the faces an atlas is built from, in front of the toolkit's own
// font, and the glyph set drawn from the texts on screen.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "screen/text_measure.hpp"
#include "screen/theme.hpp"

namespace velmarion::screen {

// Raw memory for a font file's bytes. A CJK collection is about 19 MB and is read whole before
// the first frame: zeroing it first would be a wasted pass, and touching it page by page costs
// thousands of page faults, so large buffers come in huge pages where the system offers them.
void* allocate_font_memory(std::size_t bytes);
void free_font_memory(void* memory) noexcept;

// An allocator over that memory that leaves fresh elements uninitialised: reading fills them.
template <class T>
struct FontFileAllocator {
  using value_type = T;
  FontFileAllocator() = default;
  template <class U>
  FontFileAllocator(const FontFileAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(allocate_font_memory(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t) noexcept { free_font_memory(memory); }
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  template <class U>
  friend bool operator==(const FontFileAllocator&, const FontFileAllocator<U>&) noexcept {
    return true;
  }
};
using FontBytes = std::vector<unsigned char, FontFileAllocator<unsigned char>>;

// One typeface the atlas is built from.
struct FontFace {
  std::string name;
  // The font file's bytes; empty for the toolkit's built-in font. Shared so that the atlas can
  // be rebuilt from them without reading the file again.
  std::shared_ptr<const FontBytes> data;
  int face_index = 0;
  // The face's line height (ascent - descent) per em: the toolkit sizes fonts by line height.
  float line_height_per_em = 1.0f;
};

// The fonts of the installer's window. Every text size of the theme (TEXT_SIZES) is one font of
// the atlas, made of the faces in order (the first face that has a glyph draws it). The atlas
// holds only the characters noted: a full CJK range would take a huge texture and seconds to
// build, so new characters mark the atlas for a rebuild between two frames. The fonts measure
// text for the screen's layout as they draw it.
class InterfaceFonts final : public TextMeasure {
 public:
  InterfaceFonts();

  // Puts `face` in front of the faces already there.
  void add_face_in_front(FontFace face);
  const std::vector<FontFace>& faces() const { return faces_; }

  // Adds the characters of UTF-8 `text` to the glyph set. True when some were new, so that
  // this frame lacks them and the atlas needs a rebuild.
  bool note_text(std::string_view text);

  // Device pixels per point: fonts are rasterised at this multiple for a crisp picture.
  void set_pixel_scale(float scale);

  bool needs_rebuild() const { return dirty_; }
  // Rebuilds `io`'s atlas from the faces and the glyph set. Only between frames.
  void rebuild(ImGuiIO& io);

  struct Sized {
    ImFont* font = nullptr;
    float em_size = 0;       // points
    float line_height = 0;   // points: what the toolkit calls the font size
  };
  // The font for an em size of TEXT_SIZES; valid until the next rebuild. Any other size stops
  // the program: every text of the screen is drawn at one of those sizes.
  Sized at(float em_size) const;

  float line_height(float em_size) const override { return at(em_size).line_height; }
  // Measured with the glyphs the atlas has: a character not built yet has the fallback's width
  // until the rebuild that the glyph pass asks for.
  float width(float em_size, std::string_view text) const override;

 private:
  std::vector<FontFace> faces_;
  std::bitset<0x10000> glyphs_;
  ImVector<ImWchar> ranges_;
  std::array<ImFont*, TEXT_SIZES.size()> fonts_{};
  float pixel_scale_ = 1.0f;
  bool dirty_ = true;
};

}  // namespace velmarion::screen
