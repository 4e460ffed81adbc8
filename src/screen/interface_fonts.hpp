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

// The fonts of the installer's window. Every text size the screen uses is one font of the
// atlas, made of the faces in order (the first face that has a glyph draws it). The atlas holds
// only the characters the screen has asked for: a full CJK range would take a huge texture and
// seconds to build, so new characters mark the atlas for a rebuild between two frames.
class InterfaceFonts {
 public:
  // The em sizes, in points, the screen draws text at.
  static constexpr std::array<float, 5> TEXT_SIZES = {22.0f, 20.0f, 14.0f, 12.5f, 12.0f};
  static constexpr float DEFAULT_TEXT_SIZE = 12.5f;

  InterfaceFonts();

  // Puts `face` in front of the faces already there.
  void add_face_in_front(FontFace face);
  const std::vector<FontFace>& faces() const { return faces_; }

  // Adds the characters of UTF-8 `text` to the glyph set. True when some were new, so that
  // this frame lacks them and the atlas needs a rebuild.
  bool note_text(std::string_view text);
  bool in_glyph_set(char32_t code) const;

  // Device pixels per point: fonts are rasterised at this multiple for a crisp picture.
  void set_pixel_scale(float scale);
  float pixel_scale() const { return pixel_scale_; }

  bool needs_rebuild() const { return dirty_; }
  // Rebuilds `io`'s atlas from the faces and the glyph set. Only between frames.
  void rebuild(ImGuiIO& io);

  struct Sized {
    ImFont* font = nullptr;
    float em_size = 0;       // points
    float line_height = 0;   // points: what the toolkit calls the font size
  };
  // The font for an em size of TEXT_SIZES; valid until the next rebuild.
  Sized at(float em_size) const;

 private:
  std::vector<FontFace> faces_;
  std::bitset<0x10000> glyphs_;
  ImVector<ImWchar> ranges_;
  std::array<ImFont*, TEXT_SIZES.size()> fonts_{};
  float pixel_scale_ = 1.0f;
  bool dirty_ = true;
};

}  // namespace velmarion::screen
