// The window's texture store: textures on the GPU through the OpenGL context that is current.
#pragma once

#include "screen/texture.hpp"

namespace velmarion {

class GlTextureStore final : public screen::TextureStore {
 public:
  ImTextureID create(std::string_view name, const screen::ColorImage& image) override;
  void release(ImTextureID id) override;
  ImDrawCallback premultiplied_blending() const override;
};

}  // namespace velmarion
