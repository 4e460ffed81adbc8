// Textures as an application sees them: a colour image, the store that holds textures (the GPU
// in the window, memory in tests) and the handle that releases one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace velmarion::screen {

// A colour image with premultiplied alpha, rows top to bottom.
struct ColorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> premultiplied_rgba;  // width × height × 4 bytes
};

// Where textures live: the GPU in the window, something simpler in tests.
class TextureStore {
 public:
  virtual ~TextureStore() = default;
  // A texture of `image`, sampled linearly and clamped at its edges.
  virtual ImTextureID create(std::string_view name, const ColorImage& image) = 0;
  virtual void release(ImTextureID id) = 0;
  // A draw-list callback that switches blending to premultiplied colours until the renderer's
  // state is reset; null where nothing is rendered.
  virtual ImDrawCallback premultiplied_blending() const = 0;
};

// A named texture, released when the handle goes.
class TextureHandle {
 public:
  TextureHandle() = default;
  TextureHandle(TextureStore& store, ImTextureID id, std::string name, std::uint32_t width,
                std::uint32_t height);
  TextureHandle(TextureHandle&& other) noexcept;
  TextureHandle& operator=(TextureHandle&& other) noexcept;
  TextureHandle(const TextureHandle&) = delete;
  TextureHandle& operator=(const TextureHandle&) = delete;
  ~TextureHandle();

  ImTextureID id() const { return id_; }
  const std::string& name() const { return name_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // Draws the whole texture untinted into [min, max].
  void draw(ImDrawList& painter, ImVec2 min, ImVec2 max) const;

 private:
  void release();
  TextureStore* store_ = nullptr;
  ImTextureID id_ = nullptr;
  std::string name_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace velmarion::screen
